// Counts the USB transfers a tool asks of libusb and the bytes they carry,
// for the benchmarks: preloaded in front of the stand-in libusb, it forwards
// every call unchanged to the next library in line and, at exit, appends its
// counts to the file FT232H_EMU_USB_STATS names, one `key value` a line.
//
// Counted at the libusb boundary, both faces: libusb-1.0 (libftdi1,
// OpenOCD; synchronous and asynchronous transfers) and libusb-0.1 (the old
// libftdi UrJTAG uses). A transfer a counted call makes inside the library
// is not counted again. Bulk IN bytes include the two modem-status bytes that
// begin every packet; `bulk_in_data_bytes` leaves them out.

#include <dlfcn.h>
#include <libusb-1.0/libusb.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

struct usb_counts {
    unsigned long long control_transfers = 0;
    unsigned long long bulk_out_transfers = 0;
    unsigned long long bulk_out_bytes = 0;
    unsigned long long bulk_in_transfers = 0;
    unsigned long long bulk_in_bytes = 0;
    unsigned long long bulk_in_data_bytes = 0;
    unsigned long long bulk_in_empty = 0; // IN transfers that brought no data beyond the status bytes
};

std::mutex g_lock;
usb_counts g_counts;
// Set while a counted call runs, so transfers it makes inside the library are
// not counted twice.
thread_local bool t_inside = false;

const std::size_t packet_size = 512;

void count_in(long long length)
{
    if (length < 0) {
        length = 0;
    }
    const unsigned long long bytes = static_cast<unsigned long long>(length);
    const unsigned long long packets = (bytes + packet_size - 1) / packet_size;
    const unsigned long long status_bytes = packets * 2 > bytes ? bytes : packets * 2;
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_counts.bulk_in_transfers;
    g_counts.bulk_in_bytes += bytes;
    g_counts.bulk_in_data_bytes += bytes - status_bytes;
    if (bytes == status_bytes) {
        ++g_counts.bulk_in_empty;
    }
}

void count_out(long long length)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_counts.bulk_out_transfers;
    g_counts.bulk_out_bytes += length > 0 ? static_cast<unsigned long long>(length) : 0;
}

void count_control()
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_counts.control_transfers;
}

template <typename F> F next(const char *name)
{
    void *found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "usb_count: %s not found in the libraries after it\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(found);
}

// Runs one forwarded call with the guard set; says whether it is the outermost.
struct counted_call {
    bool outermost;
    counted_call() : outermost(!t_inside) { t_inside = true; }
    ~counted_call()
    {
        if (outermost) {
            t_inside = false;
        }
    }
};

// What an asynchronous transfer's owner had set, while our callback stands in.
struct pending_transfer {
    libusb_transfer_cb_fn callback;
    void *user_data;
};
std::map<libusb_transfer *, pending_transfer> g_pending;

void LIBUSB_CALL transfer_done(libusb_transfer *transfer)
{
    pending_transfer owner{};
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = g_pending.find(transfer);
        if (it == g_pending.end()) {
            return;
        }
        owner = it->second;
        g_pending.erase(it);
    }
    transfer->callback = owner.callback;
    transfer->user_data = owner.user_data;
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED || transfer->status == LIBUSB_TRANSFER_TIMED_OUT) {
        if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
            count_control();
        } else if ((transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0) {
            count_in(transfer->actual_length);
        } else {
            count_out(transfer->actual_length);
        }
    }
    // The owner's callback may submit again: that submission is its own.
    const bool was_inside = t_inside;
    t_inside = false;
    if (transfer->callback != nullptr) {
        transfer->callback(transfer);
    }
    t_inside = was_inside;
}

void write_counts()
{
    const char *path = std::getenv("FT232H_EMU_USB_STATS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    // A process that moved nothing (a wrapper such as timeout, which inherits
    // the preload) adds nothing; several that did add up in the reader.
    if (g_counts.control_transfers + g_counts.bulk_out_transfers + g_counts.bulk_in_transfers == 0) {
        return;
    }
    std::FILE *file = std::fopen(path, "a");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file,
                 "control_transfers %llu\nbulk_out_transfers %llu\nbulk_out_bytes %llu\n"
                 "bulk_in_transfers %llu\nbulk_in_bytes %llu\nbulk_in_data_bytes %llu\nbulk_in_empty %llu\n",
                 g_counts.control_transfers, g_counts.bulk_out_transfers, g_counts.bulk_out_bytes,
                 g_counts.bulk_in_transfers, g_counts.bulk_in_bytes, g_counts.bulk_in_data_bytes,
                 g_counts.bulk_in_empty);
    std::fclose(file);
}

struct writer_at_exit {
    writer_at_exit() { std::atexit(write_counts); }
} g_writer_at_exit;

} // namespace

// The libusb-0.1 handle is opaque here.
struct usb_dev_handle;

extern "C" {

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *handle, uint8_t request_type, uint8_t request,
                                        uint16_t value, uint16_t index, unsigned char *data, uint16_t length,
                                        unsigned int timeout)
{
    static auto forward = next<int(LIBUSB_CALL *)(libusb_device_handle *, uint8_t, uint8_t, uint16_t, uint16_t,
                                                  unsigned char *, uint16_t, unsigned int)>("libusb_control_transfer");
    counted_call call;
    const int result = forward(handle, request_type, request, value, index, data, length, timeout);
    if (call.outermost) {
        count_control();
    }
    return result;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data,
                                     int length, int *transferred, unsigned int timeout)
{
    static auto forward =
        next<int(LIBUSB_CALL *)(libusb_device_handle *, unsigned char, unsigned char *, int, int *, unsigned int)>(
            "libusb_bulk_transfer");
    counted_call call;
    const int result = forward(handle, endpoint, data, length, transferred, timeout);
    if (call.outermost) {
        const int moved = transferred != nullptr ? *transferred : 0;
        if ((endpoint & LIBUSB_ENDPOINT_IN) != 0) {
            count_in(moved);
        } else {
            count_out(moved);
        }
    }
    return result;
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer *transfer)
{
    static auto forward = next<int(LIBUSB_CALL *)(libusb_transfer *)>("libusb_submit_transfer");
    if (t_inside || transfer == nullptr) {
        return forward(transfer);
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_pending[transfer] = pending_transfer{transfer->callback, transfer->user_data};
    }
    transfer->callback = transfer_done;
    counted_call call;
    const int result = forward(transfer);
    if (result != LIBUSB_SUCCESS) {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = g_pending.find(transfer);
        if (it != g_pending.end()) {
            transfer->callback = it->second.callback;
            transfer->user_data = it->second.user_data;
            g_pending.erase(it);
        }
    }
    return result;
}

int usb_control_msg(usb_dev_handle *handle, int request_type, int request, int value, int index, char *bytes, int size,
                    int timeout)
{
    static auto forward = next<int (*)(usb_dev_handle *, int, int, int, int, char *, int, int)>("usb_control_msg");
    counted_call call;
    const int result = forward(handle, request_type, request, value, index, bytes, size, timeout);
    if (call.outermost) {
        count_control();
    }
    return result;
}

int usb_bulk_write(usb_dev_handle *handle, int endpoint, const char *bytes, int size, int timeout)
{
    static auto forward = next<int (*)(usb_dev_handle *, int, const char *, int, int)>("usb_bulk_write");
    counted_call call;
    const int result = forward(handle, endpoint, bytes, size, timeout);
    if (call.outermost) {
        count_out(result);
    }
    return result;
}

int usb_bulk_read(usb_dev_handle *handle, int endpoint, char *bytes, int size, int timeout)
{
    static auto forward = next<int (*)(usb_dev_handle *, int, char *, int, int)>("usb_bulk_read");
    counted_call call;
    const int result = forward(handle, endpoint, bytes, size, timeout);
    if (call.outermost) {
        count_in(result);
    }
    return result;
}

} // extern "C"
