// Another program on the host holding the adapter's interface: preloaded
// after the stand-in libusb, it opens device 0 of the scenario before the
// program's main and claims interface 0 as a run of the program does
// (auto-detach on, so ftdi_sio goes with the claim), then keeps the claim
// until the process ends. The stand-in's host is the process's, so this is
// how a run meets an interface some other program holds.
#include <libusb.h>

namespace {

__attribute__((constructor)) void hold_interface_0()
{
    libusb_context *context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS) {
        return;
    }
    libusb_device **list = nullptr;
    if (libusb_get_device_list(context, &list) < 1) {
        libusb_free_device_list(list, 1);
        return;
    }
    libusb_device_handle *holder = nullptr;
    if (libusb_open(list[0], &holder) == LIBUSB_SUCCESS) {
        (void)libusb_set_auto_detach_kernel_driver(holder, 1);
        (void)libusb_claim_interface(holder, 0);
    }
    libusb_free_device_list(list, 1);
}

} // namespace
