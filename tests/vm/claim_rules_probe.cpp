// Asks a host, through libusb-1.0, what it allows a program that does not
// claim before it transfers: the first FTDI device's interface A with
// ftdi_sio bound, detached and left unclaimed, held by another handle, and
// on the device unconfigured and configured again. Prints one line a step,
// the step and libusb's answer, so that the same program run under a real
// kernel and over the stand-in libusb can be compared line for line.
#include <cstdio>
#include <string>

#include <libusb.h>

namespace {

const int interface_a = 0;
const unsigned char endpoint_out = 0x02;
const unsigned char endpoint_in = 0x81;

void say(const char *step, int result)
{
    std::printf("%s: %s\n", step, result < 0 ? libusb_error_name(result) : std::to_string(result).c_str());
}

int bulk(libusb_device_handle *handle, unsigned char endpoint)
{
    unsigned char data[512] = {0xAA};
    int moved = 0;
    const int length = (endpoint & LIBUSB_ENDPOINT_IN) != 0 ? 512 : 1;
    return libusb_bulk_transfer(handle, endpoint, data, length, &moved, 200);
}

libusb_device *first_ftdi(libusb_device **list, ssize_t count)
{
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == 0x0403) {
            return list[i];
        }
    }
    return nullptr;
}

} // namespace

int main()
{
    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0) {
        std::printf("libusb_init failed\n");
        return 1;
    }
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device *device = first_ftdi(list, count);
    libusb_device_handle *first = nullptr;
    libusb_device_handle *second = nullptr;
    if (device == nullptr || libusb_open(device, &first) != 0 || libusb_open(device, &second) != 0) {
        std::printf("no FTDI device to open\n");
        return 1;
    }
    libusb_free_device_list(list, 1);

    say("driver active", libusb_kernel_driver_active(first, interface_a));
    say("bulk out, ftdi_sio bound", bulk(first, endpoint_out));
    say("bulk in, ftdi_sio bound", bulk(first, endpoint_in));
    say("detach", libusb_detach_kernel_driver(first, interface_a));
    say("bulk out, unclaimed", bulk(first, endpoint_out));
    say("bulk in, unclaimed", bulk(first, endpoint_in));
    say("claim by another handle", libusb_claim_interface(second, interface_a));
    say("bulk out by another handle", bulk(second, endpoint_out));
    say("release, never claimed", libusb_release_interface(first, interface_a));
    libusb_close(first);
    say("claim once the first is closed", libusb_claim_interface(second, interface_a));
    say("unconfigure while claimed", libusb_set_configuration(second, -1));
    say("release", libusb_release_interface(second, interface_a));
    say("unconfigure", libusb_set_configuration(second, -1));
    say("bulk out, unconfigured", bulk(second, endpoint_out));
    say("bulk in, unconfigured", bulk(second, endpoint_in));
    say("claim, unconfigured", libusb_claim_interface(second, interface_a));
    say("alternate setting, unconfigured", libusb_set_interface_alt_setting(second, interface_a, 0));
    say("configure", libusb_set_configuration(second, 1));
    say("driver active, configured", libusb_kernel_driver_active(second, interface_a));
    say("configure while ftdi_sio is bound", libusb_set_configuration(second, 1));
    say("detach again", libusb_detach_kernel_driver(second, interface_a));
    say("claim", libusb_claim_interface(second, interface_a));
    say("configure again while claimed", libusb_set_configuration(second, 1));
    say("release", libusb_release_interface(second, interface_a));
    say("configure again", libusb_set_configuration(second, 1));
    say("driver active, configured again", libusb_kernel_driver_active(second, interface_a));
    libusb_close(second);
    libusb_exit(context);
    return 0;
}
