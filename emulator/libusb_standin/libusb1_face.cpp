// The libusb-1.0 API over the emulated bus, as libftdi1 and OpenOCD use it:
// contexts, device lists, descriptors parsed from the wire as a host library
// parses them, synchronous transfers, and asynchronous transfers whose
// callbacks run inside the event-handling calls (and may resubmit). With the
// scenario's bus model on, both kinds complete on one schedule: a transfer
// takes its bus time from its start, and a bulk IN the chip has nothing for
// waits out a latency period from its request; a synchronous call blocks
// until then, an asynchronous one is due to the event handling from then.
//
// Only the emulated devices exist: a peer preloading this library sees no
// other USB device of the machine.
#include <libusb.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emulated_bus.h"
#include "interface_claim.h"
#include "usb_descriptors.h"

using emu::emulated_bus;
using emu::ftdi_usb_device;
using emu::nanoseconds;

// One libusb session. `users` starts at 1 and goes up when libusb_init is called again for the
// default context; libusb_exit tears the context down once the count is back at zero.
struct libusb_context {
    int users = 0;
    // Plain pointers that hold no reference: release_device takes an object out of this list
    // before it deletes it, and libusb_exit clears the back pointers of those still listed.
    std::vector<libusb_device *> devices; // live device objects of this context
};

// A caller's view of one device. It names the device by bus slot and attachment number, not by
// pointer, so an object kept across a re-attachment is recognised as stale when device_of looks it
// up.
struct libusb_device {
    // Null once libusb_exit has deleted the context while somebody still referenced the device.
    libusb_context *context;
    std::size_t index;   // on the bus
    unsigned attachment; // the bus attachment the device belongs to
    // Counts entries in device lists handed out, open handles and explicit libusb_ref_device
    // calls. release_device deletes the object when the last one goes.
    int references;
};

// An open handle owns one reference to its device, taken in libusb_open and given back in
// libusb_close, so `device` stays valid as long as the handle. The handle's address also serves as
// the owner's identity in the claim functions.
struct libusb_device_handle {
    libusb_device *device;
    // libusb's own record of the interfaces claimed through this handle (bit
    // N for interface N): a release or an alternate setting of any other is
    // refused before the kernel is asked, even one usbfs claimed for a
    // transfer.
    unsigned claimed_interfaces = 0;
    // libusb_set_auto_detach_kernel_driver: the claim detaches ftdi_sio and
    // claims in one step, the release attaches it again.
    bool auto_detach = false;
};

namespace {

// What libusb waits in the calls without a timeout of their own.
constexpr nanoseconds default_event_wait = emu::milliseconds(60000);

// The context a null `ctx` stands for, made on first use by context_of and reset to null by the
// libusb_exit that ends it. Read and written under the bus lock.
libusb_context *g_default_context = nullptr;

// A submitted transfer until its callback runs.
struct submission {
    // Owned by the caller. libusb_free_transfer takes the submission out of the list before it
    // frees this, so the pointer does not dangle here.
    libusb_transfer *transfer;
    libusb_context *context;
    nanoseconds deadline; // 0: none
    // The moment from which the bus time and the latency period of this transfer are reckoned.
    nanoseconds submitted = 0;
    // Bytes already in the transfer's buffer. Kept here between looks, so that a bulk IN can
    // gather its data over several calls of progress.
    std::size_t filled = 0;
    bool settled = false;  // status is final; the callback is due once the bus time is over
    bool finished = false; // status is final; the callback is due
    // Only a request: progress turns it into the CANCELLED status at its next look, unless the
    // transfer had settled before.
    bool cancelled = false;
};

// One list for all contexts, in the order of submission; progress relies on that order to serve an
// endpoint's queue. The vector is allocated once and never destroyed, so it stays usable while
// static objects are torn down at exit. The caller holds the bus lock.
std::vector<submission> &submissions()
{
    static std::vector<submission> *list = new std::vector<submission>();
    return *list;
}

// Takes out the submissions `which` selects before their callbacks ran:
// counted as dropped, since no host that reaps its transfers leaves any.
template <typename selector> void drop_submissions(selector &&which)
{
    std::vector<submission> &list = submissions();
    const std::size_t before = list.size();
    // The transfers themselves are not touched: their status stays as it was and no callback runs.
    list.erase(std::remove_if(list.begin(), list.end(), which), list.end());
    emu::transfer_counts &counts = emulated_bus::instance().counts();
    // The list size before and after tells how many went: with 5 before and 3 after, pending falls
    // by 2 and dropped rises by 2.
    counts.pending -= before - list.size();
    counts.dropped += before - list.size();
}

// Resolves a null context to the default one, making it if need be. The new context starts with
// one user, so a caller that gets it made here must not add another. Needs the bus lock held.
libusb_context *context_of(libusb_context *ctx)
{
    if (ctx != nullptr) {
        return ctx;
    }
    if (g_default_context == nullptr) {
        g_default_context = new libusb_context();
        g_default_context->users = 1;
    }
    return g_default_context;
}

// Looks the device up afresh on each call. A null result is what the API calls below turn into
// LIBUSB_ERROR_NO_DEVICE, so the pointer should not be kept once the lock has been let go.
ftdi_usb_device *device_of(libusb_device *dev)
{
    return dev == nullptr ? nullptr : emulated_bus::instance().find(dev->index, dev->attachment);
}

// Where the device hangs; libusb keeps it after the device left, so only a
// device of an older attachment has none.
const emu::bus_place *place_of(libusb_device *dev)
{
    // Unlike device_of, this does not ask whether the device is present; it checks just the
    // attachment number and the index range.
    emulated_bus &bus = emulated_bus::instance();
    if (dev == nullptr || dev->attachment != bus.attachment() || dev->index >= bus.size()) {
        return nullptr;
    }
    return &bus.place(dev->index);
}

ftdi_usb_device *device_of(libusb_device_handle *handle)
{
    return handle == nullptr ? nullptr : device_of(handle->device);
}

// libusb's bit for interface `interface` in a handle's record of its claims.
unsigned claim_bit(int interface)
{
    // Interface 2 gives binary 100. A number outside 0 to 31 gives 0, which matches no recorded
    // claim, so a release of it is refused, and the shift, undefined for such a count, is not
    // reached.
    return interface >= 0 && interface < 32 ? 1u << interface : 0;
}

// Who holds the interface of the (present) device behind `handle`.
emu::interface_claim &claim_of(libusb_device_handle *handle)
{
    // Dereferences the handle without a check: callers first make sure that device_of returned a
    // device.
    return emulated_bus::instance().claim(handle->device->index);
}

// The interface of a submitted bulk IN transfer (its endpoint was checked at
// submission).
std::size_t in_interface(const ftdi_usb_device &device, unsigned char endpoint)
{
    // The lookup's own result is not looked at, since libusb_submit_transfer refused endpoints
    // without a usable interface; the index would stay 0 if the lookup found nothing.
    std::size_t interface = 0;
    device.interface_of_endpoint(endpoint, true, interface);
    return interface;
}

std::uint16_t le16(const std::uint8_t *at)
{
    // USB fields are little-endian whatever the host is: the bytes 0x34 0x12 give 0x1234. Built
    // byte by byte, so `at` needs no alignment.
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

int to_int(std::size_t count)
{
    return static_cast<int>(count);
}

// Gives back one reference and deletes the object with the last. The caller holds the bus lock and
// must not use `dev` afterwards unless it has another reference.
void release_device(libusb_device *dev)
{
    if (--dev->references > 0) {
        return;
    }
    if (dev->context != nullptr) {
        std::vector<libusb_device *> &live = dev->context->devices;
        // Must come before the delete, or libusb_get_device_list would find a dangling pointer in
        // the context and hand it out.
        live.erase(std::remove(live.begin(), live.end(), dev), live.end());
    }
    delete dev;
}

// The host-side form of a parsed configuration descriptor, as libusb lays
// it out: one block per level, freed together by
// libusb_free_config_descriptor. Null when out of memory.
libusb_config_descriptor *build_configuration(const emu::parsed_configuration &parsed)
{
    // Zeroed memory matters: pointers not filled in yet read as null, which
    // libusb_free_config_descriptor relies on when it is given a half-built tree.
    auto *config = static_cast<libusb_config_descriptor *>(std::calloc(1, sizeof(libusb_config_descriptor)));
    if (config == nullptr) {
        return nullptr;
    }
    emu::copy_configuration_fields(parsed, *config);
    const std::size_t count = parsed.interfaces.size();
    // With no interfaces the `interface` pointer is left alone and no arrays are allocated.
    if (count == 0) {
        return config;
    }
    // Two arrays with one element per interface: interfaces[i] points at settings[i]. The settings
    // are a single block, so they must be freed once and not per interface.
    auto *interfaces = static_cast<libusb_interface *>(std::calloc(count, sizeof(libusb_interface)));
    auto *settings =
        static_cast<libusb_interface_descriptor *>(std::calloc(count, sizeof(libusb_interface_descriptor)));
    if (interfaces == nullptr || settings == nullptr) {
        // Either of the two may be the one that failed; free accepts null, so both can be passed.
        std::free(interfaces);
        std::free(settings);
        std::free(config);
        return nullptr;
    }
    // Hung into the tree before the loop, so that a failure further down can hand everything built
    // so far to libusb_free_config_descriptor.
    config->interface = interfaces;
    for (std::size_t i = 0; i < count; ++i) {
        const emu::parsed_interface &from = parsed.interfaces[i];
        libusb_interface_descriptor &setting = settings[i];
        emu::copy_interface_fields(from, setting);
        // Set before the endpoints are allocated: the freeing code finds the settings block
        // through the first interface's altsetting, and needs it even when that interface's
        // endpoints are what failed.
        interfaces[i].altsetting = &setting;
        interfaces[i].num_altsetting = 1;
        // At least one element is asked for, because calloc may return null for a size of zero and
        // an interface without endpoints would then pass for running out of memory.
        auto *endpoints = static_cast<libusb_endpoint_descriptor *>(
            std::calloc(std::max<std::size_t>(from.endpoints.size(), 1), sizeof(libusb_endpoint_descriptor)));
        if (endpoints == nullptr) {
            libusb_free_config_descriptor(config);
            return nullptr;
        }
        for (std::size_t e = 0; e < from.endpoints.size(); ++e) {
            emu::copy_endpoint_fields(from.endpoints[e], endpoints[e]);
        }
        setting.endpoint = endpoints;
    }
    return config;
}

// Runs the finished submissions' callbacks, outside the lock: a callback may
// submit, cancel or free transfers. Returns how many ran.
int run_callbacks(std::vector<libusb_transfer *> &done)
{
    // The submissions have already left the list, so a callback may resubmit its own transfer
    // without being told it is busy. The bus lock must not be held here, as the API calls a
    // callback makes take it themselves.
    for (libusb_transfer *transfer : done) {
        // Read before the callback, which may free the transfer when the flag is not set; after
        // that the structure must not be touched.
        bool free_after = (transfer->flags & LIBUSB_TRANSFER_FREE_TRANSFER) != 0;
        if (transfer->callback != nullptr) {
            transfer->callback(transfer);
        }
        if (free_after) {
            libusb_free_transfer(transfer);
        }
    }
    return to_int(done.size());
}

// A submitted bulk IN's status once it ended: a short one fails when the
// caller asked for all of it.
libusb_transfer_status transfer_status(emu::bulk_read_end end, const libusb_transfer &t, std::size_t filled)
{
    // Just the complete case goes on to the length check below; a timeout or a lost device is
    // reported as such, however much arrived.
    switch (end) {
    case emu::bulk_read_end::complete:
        break;
    case emu::bulk_read_end::timed_out:
        return LIBUSB_TRANSFER_TIMED_OUT;
    case emu::bulk_read_end::no_device:
        return LIBUSB_TRANSFER_NO_DEVICE;
    }
    // With length 512 and 100 bytes filled, the flag makes this LIBUSB_TRANSFER_ERROR; without it
    // the transfer is COMPLETED and actual_length tells the caller it was short.
    const bool short_not_ok = (t.flags & LIBUSB_TRANSFER_SHORT_NOT_OK) != 0;
    return short_not_ok && filled < static_cast<std::size_t>(t.length) ? LIBUSB_TRANSFER_ERROR
                                                                       : LIBUSB_TRANSFER_COMPLETED;
}

// One look at the context's submissions: those that can finish now do.
// Returns when the next one may, at the latest `wake`.
nanoseconds progress(libusb_context *context, std::vector<libusb_transfer *> &done, nanoseconds wake)
{
    // Works in two passes under the caller's lock: the first settles the fate of each submission
    // of this context, the second moves the finished ones to `done`. Nothing is called back from
    // here.
    emulated_bus &bus = emulated_bus::instance();
    nanoseconds now = bus.time().now();
    std::vector<submission> &list = submissions();
    // A host controller serves the transfers queued on one endpoint in
    // order: a later one takes no packet until the one before it has ended,
    // or the data would reach the host out of order.
    std::vector<std::pair<libusb_device_handle *, unsigned char>> endpoints_in_use;
    // List order is submission order, so an earlier transfer on an endpoint is looked at before a
    // later one.
    for (submission &s : list) {
        if (s.context != context || s.finished) {
            continue;
        }
        libusb_transfer *t = s.transfer;
        // The queue is kept per handle and endpoint address, so transfers on one endpoint through
        // two handles do not hold each other back.
        const std::pair<libusb_device_handle *, unsigned char> endpoint{t->dev_handle, t->endpoint};
        const bool queued_behind =
            std::find(endpoints_in_use.begin(), endpoints_in_use.end(), endpoint) != endpoints_in_use.end();
        // A cancelled transfer takes no more data and may end out of turn. A settled one moved its
        // data at submission and has just its bus time left to wait for.
        if (!s.settled && !s.cancelled && queued_behind) {
            continue;
        }
        ftdi_usb_device *device = device_of(t->dev_handle);
        // Both moments count from the submission and not from the end of the transfer ahead in the
        // queue.
        const nanoseconds bus_time_over = s.submitted + bus.transfer_time();
        const nanoseconds held_from = bus.empty_in_held_from(s.submitted);
        // Checked before cancellation and before a missing device, so a control or OUT transfer
        // that already reached the device keeps the status and length it got at submission. If
        // submitted at 1000 with a transfer time of 300, it finishes at the first look from 1300
        // on; a look at 1100 lowers `wake` to 1300 at most.
        if (s.settled) {
            if (now >= bus_time_over) {
                s.finished = true;
            } else {
                wake = std::min(wake, bus_time_over);
            }
            continue;
        }
        // Cancellation goes first, so a cancelled transfer whose device has also left reports
        // CANCELLED and not NO_DEVICE.
        if (s.cancelled) {
            s.finished = true;
            t->status = LIBUSB_TRANSFER_CANCELLED;
        } else if (device == nullptr) {
            s.finished = true;
            t->status = LIBUSB_TRANSFER_NO_DEVICE;
        } else if (now < bus_time_over) {
            // No data is taken and the deadline is not looked at before the bus time is over.
            wake = std::min(wake, bus_time_over);
        } else {
            emu::bulk_read_end end = emu::bulk_read_end::complete;
            // `filled` carries over what earlier looks gathered. When the step returns false the
            // transfer has not ended, and the submission stays in the list for the next look.
            if (bus.bulk_in_step(device, in_interface(*device, t->endpoint), t->buffer,
                                 static_cast<std::size_t>(t->length), s.filled, held_from, s.deadline, end, wake)) {
                s.finished = true;
                t->status = transfer_status(end, *t, s.filled);
            }
        }
        // Set for unfinished and cancelled transfers too, so a cancelled bulk IN still tells how
        // many bytes arrived before it ended.
        t->actual_length = to_int(s.filled);
        // Only a transfer still waiting blocks its endpoint. One that finished just now does not,
        // so the next in the queue can take data in this same pass.
        if (!s.finished && !s.settled) {
            endpoints_in_use.push_back(endpoint);
        }
    }
    // A second pass, because erasing inside the loop above would invalidate its iterators. It
    // keeps the order, so callbacks run in the order of submission among those finishing together.
    for (auto it = list.begin(); it != list.end();) {
        if (it->context == context && it->finished) {
            done.push_back(it->transfer);
            it = list.erase(it);
            --bus.counts().pending;
        } else {
            ++it;
        }
    }
    return wake;
}

// The one loop behind the event-handling calls: look, run callbacks if something finished,
// otherwise sleep until the next moment something may. It returns after the first batch of
// callbacks, or with success when the budget runs out with nothing done.
int handle_events_for(libusb_context *ctx, nanoseconds budget, int *completed)
{
    libusb_context *context = context_of(ctx);
    emulated_bus &bus = emulated_bus::instance();
    std::unique_lock<std::mutex> held(bus.lock());
    // A budget of 0 puts the deadline at the present: one look is taken, due callbacks run, and
    // the call returns without sleeping.
    nanoseconds deadline = bus.time().now() + budget;
    for (;;) {
        // Looked at before each look and each sleep: if the awaited callback has already run in
        // another event call, waiting on would only burn the budget.
        if (completed != nullptr && *completed) {
            return LIBUSB_SUCCESS;
        }
        std::vector<libusb_transfer *> done;
        nanoseconds wake = progress(context, done, deadline);
        if (!done.empty()) {
            // The mutex is not recursive, so a callback that submits or cancels would deadlock if
            // it were still held.
            held.unlock();
            run_callbacks(done);
            return LIBUSB_SUCCESS;
        }
        if (bus.time().now() >= deadline) {
            return LIBUSB_SUCCESS;
        }
        // `wake` started out as the deadline, so the sleep ends there if no submission set an
        // earlier moment. The loop then looks again, whatever ended the wait.
        bus.wait_until(held, wake);
    }
}

// The claim rule's outcome in libusb-1.0's codes.
int claim_status(emu::claim_outcome outcome)
{
    // There is no default label, so that a compiler can warn when claim_outcome gains a value this
    // mapping does not name.
    switch (outcome) {
    case emu::claim_outcome::done:
        return LIBUSB_SUCCESS;
    case emu::claim_outcome::busy:
    case emu::claim_outcome::configuration_in_use:
    case emu::claim_outcome::driver_holds: // as usbfs: an interface a kernel driver holds is not claimed
        return LIBUSB_ERROR_BUSY;
    case emu::claim_outcome::no_such_interface:
    case emu::claim_outcome::no_such_configuration:
    case emu::claim_outcome::no_such_setting:
    case emu::claim_outcome::not_claimed:
    case emu::claim_outcome::no_driver:
    case emu::claim_outcome::unconfigured:
    case emu::claim_outcome::no_such_endpoint:
        break;
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

// The interface of a bulk transfer on `endpoint`, by the claim rule; a
// refusal as Linux's libusb reports a URB that usbfs refused: an I/O error.
int transfer_interface(libusb_device_handle *dev_handle, const ftdi_usb_device &device, unsigned char endpoint,
                       std::size_t &interface)
{
    // Set when the transfer itself made the claim, as usbfs does for an interface nobody claimed
    // first. That claim is logged on the bus but not entered in the handle's claimed_interfaces.
    bool claimed_here = false;
    // The direction is the top bit of the endpoint address: 0x81 is IN, 0x02 is OUT.
    const emu::claim_outcome outcome =
        emu::claim_for_transfer(claim_of(dev_handle), device, dev_handle, endpoint,
                                (endpoint & LIBUSB_ENDPOINT_IN) != 0, interface, claimed_here);
    if (outcome != emu::claim_outcome::done) {
        return LIBUSB_ERROR_IO;
    }
    if (claimed_here) {
        emulated_bus::instance().record(dev_handle->device->index,
                                        emulated_bus::claimed_by_transfer + std::to_string(interface));
    }
    return LIBUSB_SUCCESS;
}

// A null or negative time counts as zero, which makes the event call a single look. One second and
// 500000 microseconds give 1500000000 ns.
nanoseconds from_timeval(const struct timeval *tv)
{
    if (tv == nullptr || tv->tv_sec < 0 || tv->tv_usec < 0) {
        return 0;
    }
    return static_cast<nanoseconds>(tv->tv_sec) * 1000000000u + static_cast<nanoseconds>(tv->tv_usec) * 1000u;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Library and contexts
// ---------------------------------------------------------------------------

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    emulated_bus::instance();
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    if (ctx == nullptr) {
        // context_of makes the default context with one user already counted, so only a later
        // libusb_init adds to the count.
        if (g_default_context == nullptr) {
            context_of(nullptr);
        } else {
            ++g_default_context->users;
        }
        return LIBUSB_SUCCESS;
    }
    *ctx = new libusb_context();
    (*ctx)->users = 1;
    return LIBUSB_SUCCESS;
}

// Undoes one libusb_init. After two calls with a null context the first exit lowers the count from
// 2 to 1 and returns; the second tears the context down.
void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    // Does not go through context_of, which would make a default context just to delete it.
    libusb_context *context = ctx != nullptr ? ctx : g_default_context;
    if (context == nullptr || --context->users > 0) {
        return;
    }
    // Devices the caller still references outlive the context.
    for (libusb_device *dev : context->devices) {
        // release_device would otherwise reach into the deleted context when the last reference
        // goes.
        dev->context = nullptr;
    }
    // Submissions hold a raw pointer to the context, so they have to leave the list before it is
    // deleted. Their callbacks do not run.
    drop_submissions([&](const submission &s) { return s.context == context; });
    // The next call with a null context then starts a fresh default one.
    if (context == g_default_context) {
        g_default_context = nullptr;
    }
    delete context;
}

// Logging calls are accepted and ignored, so programs that set a level or a callback run
// unchanged.
void LIBUSB_CALL libusb_set_debug(libusb_context *, int) {}

void LIBUSB_CALL libusb_set_log_cb(libusb_context *, libusb_log_cb, int) {}

// Reports success for whatever option is given and does not read the variadic arguments.
int LIBUSB_CALL libusb_set_option(libusb_context *, enum libusb_option, ...)
{
    return LIBUSB_SUCCESS;
}

const struct libusb_version *LIBUSB_CALL libusb_get_version(void)
{
    // Static, since the caller keeps the pointer and does not free it.
    static const libusb_version version = {1, 0, 26, 0, "", "FT232H emulator"};
    return &version;
}

// Answers yes to the capability query itself and no to everything else, hotplug among them, so
// callers fall back to listing devices.
int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
    return capability == LIBUSB_CAP_HAS_CAPABILITY;
}

// Takes both libusb_error codes, which are negative, and transfer statuses, which are positive, so
// they cannot collide. They share only the 0 of success, hence the double name in the first
// string.
const char *LIBUSB_CALL libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    case LIBUSB_TRANSFER_ERROR:
        return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED:
        return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL:
        return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "LIBUSB_TRANSFER_OVERFLOW";
    default:
        return "**UNKNOWN**";
    }
}

// Knows the error codes but not the positive transfer statuses, which get the default text.
const char *LIBUSB_CALL libusb_strerror(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/output error on the emulated bus";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid argument";
    case LIBUSB_ERROR_ACCESS:
        return "Permission denied";
    case LIBUSB_ERROR_NO_DEVICE:
        return "The device is not attached";
    case LIBUSB_ERROR_NOT_FOUND:
        return "No such entity";
    case LIBUSB_ERROR_BUSY:
        return "The interface is claimed by another handle";
    case LIBUSB_ERROR_TIMEOUT:
        return "The transfer timed out";
    case LIBUSB_ERROR_OVERFLOW:
        return "The device sent more than the buffer holds";
    case LIBUSB_ERROR_PIPE:
        return "The device stalled the request";
    case LIBUSB_ERROR_INTERRUPTED:
        return "Interrupted";
    case LIBUSB_ERROR_NO_MEM:
        return "Out of memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "Not supported by the emulated bus";
    default:
        return "Other error";
    }
}

// Accepts any locale; the messages of libusb_strerror stay in English.
int LIBUSB_CALL libusb_setlocale(const char *)
{
    return LIBUSB_SUCCESS;
}

// ---------------------------------------------------------------------------
// Devices and descriptors
// ---------------------------------------------------------------------------

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *ctx, libusb_device ***list)
{
    // Hands out an array the caller returns through libusb_free_device_list. Each entry carries
    // one reference, which either that call or the caller itself must give back.
    emulated_bus &bus = emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    libusb_context *context = context_of(ctx);
    // One element more than the bus has slots: the zeroed tail is the null that ends the list, and
    // the loops below and in other calls walk up to it.
    auto **out = static_cast<libusb_device **>(std::calloc(bus.size() + 1, sizeof(libusb_device *)));
    if (out == nullptr) {
        return LIBUSB_ERROR_NO_MEM;
    }
    std::size_t listed = 0;
    for (std::size_t i = 0; i < bus.size(); ++i) {
        // Absent devices leave no gap: with slot 1 of three absent, out[0] is slot 0, out[1] is
        // slot 2 and the call returns 2. The object keeps the bus slot as its index, not its place
        // in the list.
        if (!bus.present(i)) {
            continue;
        }
        // One object per device and context, as long as anybody holds it.
        libusb_device *found = nullptr;
        for (libusb_device *dev : context->devices) {
            // An object from an older attachment may still be held by somebody, but it stands for
            // a device that left, so a new one is made instead.
            if (dev->index == i && dev->attachment == bus.attachment()) {
                found = dev;
            }
        }
        if (found == nullptr) {
            // Starts with no references, as the increment below adds the one for this list. The
            // context's own entry does not count as one.
            found = new libusb_device{context, i, bus.attachment(), 0};
            context->devices.push_back(found);
        }
        ++found->references;
        out[listed++] = found;
    }
    *list = out;
    return static_cast<ssize_t>(listed);
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (list == nullptr) {
        return;
    }
    // With `unref_devices` zero just the array is freed, and the caller still owes one
    // libusb_unref_device for each entry.
    if (unref_devices) {
        std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
        for (libusb_device **at = list; *at != nullptr; ++at) {
            release_device(*at);
        }
    }
    std::free(list);
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    // No null check here, unlike in libusb_unref_device: `dev` must be a live object.
    ++dev->references;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    if (dev == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    release_device(dev);
}

// Decodes the descriptor bytes the device itself would send, so a malformed descriptor shows up as
// an I/O error. `desc` is written only on success.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    emu::parsed_device_descriptor parsed;
    if (!emu::parse_device_descriptor(device->device_descriptor(), parsed)) {
        return LIBUSB_ERROR_IO;
    }
    emu::copy_device_fields(parsed, *desc);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *dev, uint8_t config_index,
                                             struct libusb_config_descriptor **config)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // The device offers a single configuration, so index 0 is the only one there is.
    if (config_index != 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    emu::parsed_configuration parsed;
    if (!emu::parse_configuration_descriptor(device->configuration_descriptor(), parsed)) {
        return LIBUSB_ERROR_IO;
    }
    *config = build_configuration(parsed);
    // When memory runs out the caller's pointer has been set to null, not left as it was.
    return *config == nullptr ? LIBUSB_ERROR_NO_MEM : LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device *dev, struct libusb_config_descriptor **config)
{
    {
        // The lock is held for this block only: libusb_get_config_descriptor takes the same
        // non-recursive mutex and looks the device up again, so one that leaves in between is
        // still reported.
        std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
        ftdi_usb_device *device = device_of(dev);
        if (device == nullptr) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        // Configuration 0 means unconfigured, and then there is no active descriptor to return.
        if (device->configuration() == 0) {
            return LIBUSB_ERROR_NOT_FOUND;
        }
    }
    return libusb_get_config_descriptor(dev, 0, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device *dev, uint8_t value,
                                                      struct libusb_config_descriptor **config)
{
    // The value is bConfigurationValue, not an index. It is compared before the device is looked
    // up, so a wrong value gives NOT_FOUND even for a device that has left.
    if (value != emu::ftdi_usb::configuration_value) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    return libusb_get_config_descriptor(dev, 0, config);
}

// The counterpart of build_configuration, also used by it to clean up a tree whose endpoints could
// not all be allocated. Null is accepted.
void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    if (config == nullptr) {
        return;
    }
    if (config->interface != nullptr) {
        libusb_interface_descriptor *settings = nullptr;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface &interface = config->interface[i];
            // Null for the interfaces a failed build did not get to.
            if (interface.altsetting != nullptr) {
                if (settings == nullptr) {
                    // The first altsetting is the start of the shared settings block; those of
                    // later interfaces point into its middle and must not go to free.
                    settings = const_cast<libusb_interface_descriptor *>(interface.altsetting);
                }
                std::free(const_cast<libusb_endpoint_descriptor *>(interface.altsetting->endpoint));
            }
        }
        // Freed after the loop, which still reads the endpoint pointers out of this block.
        std::free(settings);
        std::free(const_cast<libusb_interface *>(config->interface));
    }
    std::free(config);
}

// Goes by place_of, so the number stays available after the device left. It is 0 for a device of
// an older attachment.
uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *dev)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    const emu::bus_place *place = place_of(dev);
    return place == nullptr ? 0 : place->bus;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device *dev)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    const emu::bus_place *place = place_of(dev);
    // The last port of the path is the one the device itself is plugged into: a path of 1, 4 gives
    // 4. The path must not be empty.
    return place == nullptr ? 0 : place->ports.back();
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device *dev, uint8_t *port_numbers, int port_numbers_len)
{
    if (port_numbers_len <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    const emu::bus_place *place = place_of(dev);
    if (place == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // A buffer too short gets nothing written: three ports into room for two return OVERFLOW, not
    // the first two.
    if (place->ports.size() > static_cast<std::size_t>(port_numbers_len)) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    std::copy(place->ports.begin(), place->ports.end(), port_numbers);
    return static_cast<int>(place->ports.size());
}

int LIBUSB_CALL libusb_get_port_path(libusb_context *, libusb_device *dev, uint8_t *path, uint8_t path_length)
{
    // The context is not used; a path_length of 0 comes back as LIBUSB_ERROR_INVALID_PARAM from
    // the call below.
    return libusb_get_port_numbers(dev, path, path_length);
}

libusb_device *LIBUSB_CALL libusb_get_parent(libusb_device *)
{
    // Hubs are not presented as devices, so a caller climbing the tree stops at once.
    return nullptr;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    // Asks the device itself, so unlike the bus number the address becomes 0 as soon as the device
    // has left.
    return device == nullptr ? 0 : device->address();
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device *dev)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    if (device == nullptr) {
        return LIBUSB_SPEED_UNKNOWN;
    }
    // Whatever is not high speed is reported as full speed.
    return device->identity().speed == emu::usb_speed::high ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL;
}

int LIBUSB_CALL libusb_get_max_packet_size(libusb_device *dev, unsigned char endpoint)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev);
    std::size_t interface = 0;
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // The endpoint is checked for existence in its direction; the size returned is the device's
    // one packet size, the same for each endpoint.
    if (!device->interface_of_endpoint(endpoint, (endpoint & LIBUSB_ENDPOINT_IN) != 0, interface)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    return static_cast<int>(device->packet_size());
}

int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device *dev, unsigned char endpoint)
{
    return libusb_get_max_packet_size(dev, endpoint);
}

// ---------------------------------------------------------------------------
// Handles, configuration and interfaces
// ---------------------------------------------------------------------------

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
    // Opening claims nothing, so several handles may be open on the same device; the interface
    // claims decide between them.
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    if (device_of(dev) == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // The handle's own reference: it keeps the device object alive after the caller frees the list
    // it came from.
    ++dev->references;
    *dev_handle = new libusb_device_handle{dev};
    emulated_bus::instance().record(dev->index, "open");
    return LIBUSB_SUCCESS;
}

// The steps are ordered by what they still need: claims and the log need the device, dropping
// submissions needs the handle's address, and the handle itself goes last. A null handle is
// ignored.
void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
    if (dev_handle == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    // claim_of may be used only for a present device; with the device gone, neither its claim nor
    // its log is touched.
    if (device != nullptr) {
        emu::release_on_close(claim_of(dev_handle), dev_handle);
    }
    // Transfers still pending on the handle end without their callbacks.
    drop_submissions([&](const submission &s) { return s.transfer->dev_handle == dev_handle; });
    if (device != nullptr) {
        emulated_bus::instance().record(dev_handle->device->index, "close");
    }
    // May delete the device object, so its index has to be read before this.
    release_device(dev_handle->device);
    delete dev_handle;
}

libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *dev_handle)
{
    // Adds no reference: the pointer is good while the handle is open, and a caller who keeps it
    // longer has to reference it.
    return dev_handle->device;
}

// Built from the public calls, each of which takes the lock for itself, so the lock must not be
// held here.
libusb_device_handle *LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context *ctx, uint16_t vendor_id,
                                                                  uint16_t product_id)
{
    libusb_device **list = nullptr;
    if (libusb_get_device_list(ctx, &list) < 0) {
        return nullptr;
    }
    libusb_device_handle *handle = nullptr;
    for (libusb_device **at = list; *at != nullptr; ++at) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(*at, &desc) == LIBUSB_SUCCESS && desc.idVendor == vendor_id &&
            desc.idProduct == product_id) {
            // The first device with matching IDs decides: if it cannot be opened the result is
            // null, and later matches are not tried.
            if (libusb_open(*at, &handle) != LIBUSB_SUCCESS) {
                handle = nullptr;
            }
            break;
        }
    }
    // Gives back the list's references; the opened handle holds its own, so its device survives
    // this.
    libusb_free_device_list(list, 1);
    return handle;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle *dev_handle, int *config)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    *config = device->configuration();
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle *dev_handle, int configuration)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // -1 asks for the unconfigured state, which is configuration 0.
    if (configuration < -1) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    bool drivers_bound = false;
    // -1 is passed on as 0, while 0 and above go through unchanged and -2 was refused above.
    const emu::claim_outcome outcome =
        emu::select_configuration(claim_of(dev_handle), *device, configuration < 0 ? 0 : configuration, drivers_bound);
    // Tested apart from the outcome: the flag alone decides whether the log notes that drivers
    // were attached.
    if (drivers_bound) {
        emulated_bus::instance().record_drivers_attached(dev_handle->device->index);
    }
    return claim_status(outcome);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    emu::interface_claim &claim = claim_of(dev_handle);
    emulated_bus &bus = emulated_bus::instance();
    const std::size_t index = dev_handle->device->index;
    // With auto-detach on, Linux's libusb detaches and claims in one ioctl
    // (disconnect-and-claim): no other program can take the interface
    // between the two, and one that holds it leaves the driver untouched.
    bool detached = false;
    // Without auto-detach, an interface ftdi_sio still holds comes back as driver_holds, which
    // claim_status turns into LIBUSB_ERROR_BUSY.
    const emu::claim_outcome outcome =
        dev_handle->auto_detach ? emu::claim_interface_detaching(claim, *device, dev_handle, interface_number, detached)
                                : emu::claim_interface(claim, *device, dev_handle, interface_number);
    if (outcome == emu::claim_outcome::done) {
        // Recorded after the claim succeeded, so a refused claim leaves nothing that a later
        // release would accept.
        dev_handle->claimed_interfaces |= claim_bit(interface_number);
        bus.record(index, (detached ? emulated_bus::driver_detached_with_claim : "claim interface ") +
                              std::to_string(interface_number));
    }
    return claim_status(outcome);
}

// Refuses from the handle's own record first, then asks the claim rule. The bit is cleared only
// when that agrees, so after a failed release the handle still counts as the claimer.
int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if ((dev_handle->claimed_interfaces & claim_bit(interface_number)) == 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    emu::interface_claim &claim = claim_of(dev_handle);
    const emu::claim_outcome outcome = emu::release_interface(claim, dev_handle, interface_number);
    if (outcome == emu::claim_outcome::done) {
        dev_handle->claimed_interfaces &= ~claim_bit(interface_number);
        emulated_bus &bus = emulated_bus::instance();
        const std::size_t index = dev_handle->device->index;
        bus.record(index, "release interface " + std::to_string(interface_number));
        // The driver can come back only after the release, as it cannot take an interface a
        // program has claimed. If it does not attach, that is not logged and the call still
        // returns the release's own outcome.
        if (dev_handle->auto_detach &&
            emu::attach_serial_driver(claim, *device, interface_number) == emu::claim_outcome::done) {
            bus.record(index, emulated_bus::driver_attached + std::to_string(interface_number));
        }
    }
    return claim_status(outcome);
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle *dev_handle, int interface_number,
                                                 int alternate_setting)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if ((dev_handle->claimed_interfaces & claim_bit(interface_number)) == 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    return claim_status(
        emu::select_alternate_setting(claim_of(dev_handle), dev_handle, interface_number, alternate_setting));
}

// Checks that the endpoint exists in the direction its address gives and changes nothing on the
// device.
int LIBUSB_CALL libusb_clear_halt(libusb_device_handle *dev_handle, unsigned char endpoint)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    std::size_t interface = 0;
    if (!device->interface_of_endpoint(endpoint, (endpoint & LIBUSB_ENDPOINT_IN) != 0, interface)) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle *dev_handle)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // The handle and its record of claimed interfaces are left as they are, so the caller can go
    // on using both.
    device->port_reset();
    return LIBUSB_SUCCESS;
}

// ftdi_sio holds each interface until a program detaches it (see
// emulated_bus.h); usbfs, which a claim goes through, is no kernel driver
// here, as in libusb.
int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *dev_handle, int interface_number)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // Three answers in one int: 1 for a bound driver, 0 for none, and a negative code for an
    // interface that cannot be asked about.
    switch (emu::serial_driver_state(claim_of(dev_handle), *device, interface_number)) {
    case emu::claim_outcome::driver_holds:
        return 1;
    case emu::claim_outcome::no_driver:
        return 0;
    default:
        return LIBUSB_ERROR_NOT_FOUND;
    }
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *dev_handle, int interface_number)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const emu::claim_outcome outcome = emu::detach_serial_driver(claim_of(dev_handle), *device, interface_number);
    if (outcome == emu::claim_outcome::done) {
        emulated_bus::instance().record(dev_handle->device->index,
                                        emulated_bus::driver_detached + std::to_string(interface_number));
    }
    // Having no driver to detach comes out of claim_status as LIBUSB_ERROR_NOT_FOUND.
    return claim_status(outcome);
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle *dev_handle, int interface_number)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const emu::claim_outcome outcome = emu::attach_serial_driver(claim_of(dev_handle), *device, interface_number);
    if (outcome == emu::claim_outcome::done) {
        emulated_bus::instance().record(dev_handle->device->index,
                                        emulated_bus::driver_attached + std::to_string(interface_number));
    }
    // Bound already, or claimed by a program: the driver cannot take it.
    return outcome == emu::claim_outcome::driver_holds ? LIBUSB_ERROR_BUSY : claim_status(outcome);
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *dev_handle, int enable)
{
    if (dev_handle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // Stores the wish and nothing more: the driver is not touched until the next claim or release
    // through this handle.
    dev_handle->auto_detach = enable != 0;
    return LIBUSB_SUCCESS;
}

// ---------------------------------------------------------------------------
// Synchronous transfers
// ---------------------------------------------------------------------------

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type, uint8_t bRequest,
                                        uint16_t wValue, uint16_t wIndex, unsigned char *data, uint16_t wLength,
                                        unsigned int)
{
    // The caller's timeout is left unnamed in the signature and has no effect. The lock object
    // itself is passed on to the bus, hence a unique_lock.
    emulated_bus &bus = emulated_bus::instance();
    std::unique_lock<std::mutex> held(bus.lock());
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    const emu::control_outcome outcome =
        bus.control(held, *device, request_type, bRequest, wValue, wIndex, data, wLength);
    // A stall is how a device refuses a control request, and libusb reports it as a pipe error.
    if (outcome.stalled) {
        return LIBUSB_ERROR_PIPE;
    }
    // An OUT request's data stage goes whole to the device.
    return (request_type & LIBUSB_ENDPOINT_IN) ? to_int(outcome.length) : wLength;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *dev_handle, unsigned char endpoint, unsigned char *data,
                                     int length, int *transferred, unsigned int timeout)
{
    emulated_bus &bus = emulated_bus::instance();
    std::unique_lock<std::mutex> held(bus.lock());
    // Cleared first, so that each error return below leaves a count of 0 and not the caller's old
    // value.
    if (transferred != nullptr) {
        *transferred = 0;
    }
    ftdi_usb_device *device = device_of(dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (length < 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::size_t interface = 0;
    // May claim the interface on the way if nobody holds it, so even a transfer without a prior
    // libusb_claim_interface can go through.
    const int usable = transfer_interface(dev_handle, *device, endpoint, interface);
    if (usable != LIBUSB_SUCCESS) {
        return usable;
    }
    // An OUT transfer is taken whole by the device, so `transferred` is the full length and the
    // timeout plays no part.
    if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
        bus.bulk_write(held, *device, interface, data, static_cast<std::size_t>(length));
        if (transferred != nullptr) {
            *transferred = length;
        }
        return LIBUSB_SUCCESS;
    }
    std::size_t filled = 0;
    // Gets the slot and attachment number in place of the device pointer, and can end with
    // no_device. `device` is not used again after this.
    const emu::bulk_read_end end = bus.bulk_read(held, dev_handle->device->index, dev_handle->device->attachment,
                                                 interface, data, static_cast<std::size_t>(length), timeout, filled);
    // Reported for each way the read can end: on a timeout, the bytes that did arrive are in the
    // buffer and the caller must count them.
    if (transferred != nullptr) {
        *transferred = to_int(filled);
    }
    switch (end) {
    case emu::bulk_read_end::complete:
        return LIBUSB_SUCCESS;
    case emu::bulk_read_end::timed_out:
        return LIBUSB_ERROR_TIMEOUT;
    case emu::bulk_read_end::no_device:
        break;
    }
    return LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle *dev_handle, uint8_t desc_index,
                                                   unsigned char *data, int length)
{
    // Index 0 is the table of languages and not a string.
    if (desc_index == 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // As a host does: the first language the device offers, then the
    // string in it, UTF-16 folded to ASCII.
    unsigned char languages[255];
    // libusb_get_string_descriptor is an inline function of libusb.h that goes through
    // libusb_control_transfer, which takes the bus lock; it must not be held here. 255 bytes
    // suffice because a descriptor's length field is one byte.
    int got = libusb_get_string_descriptor(dev_handle, 0, 0, languages, sizeof languages);
    if (got < 0) {
        return got;
    }
    // Two header bytes and one 16-bit language ID are the least that is of use.
    if (got < 4) {
        return LIBUSB_ERROR_IO;
    }
    // The bytes 0x09 0x04 give language 0x0409.
    uint16_t language = static_cast<uint16_t>(languages[2] | (languages[3] << 8));
    unsigned char text[255];
    got = libusb_get_string_descriptor(dev_handle, desc_index, language, text, sizeof text);
    if (got < 0) {
        return got;
    }
    std::size_t written = 0;
    if (emu::fold_string_descriptor(text, static_cast<std::size_t>(got), reinterpret_cast<char *>(data),
                                    static_cast<std::size_t>(length), written) != emu::string_fold::done) {
        return LIBUSB_ERROR_IO;
    }
    return to_int(written);
}

// ---------------------------------------------------------------------------
// Asynchronous transfers and event handling
// ---------------------------------------------------------------------------

struct libusb_transfer *LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    if (iso_packets < 0) {
        return nullptr;
    }
    // The packet descriptors lie directly behind the structure in the same block, as its trailing
    // array, so one free releases both.
    std::size_t size =
        sizeof(libusb_transfer) + static_cast<std::size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
    // Zeroed, so a fresh transfer has no flags set and libusb_free_transfer will not try to free a
    // buffer.
    auto *transfer = static_cast<libusb_transfer *>(std::calloc(1, size));
    if (transfer != nullptr) {
        transfer->num_iso_packets = iso_packets;
    }
    return transfer;
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer *transfer)
{
    if (transfer == nullptr) {
        return;
    }
    {
        // Locked for this step alone. A transfer still submitted leaves the list first, or
        // progress would write to freed memory.
        std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
        drop_submissions([&](const submission &s) { return s.transfer == transfer; });
    }
    // The buffer goes to std::free, so a caller who sets this flag must have got it from malloc or
    // its kin.
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) != 0) {
        std::free(transfer->buffer);
    }
    std::free(transfer);
}

// Checks the transfer, lets control and OUT data reach the device, and queues a submission for
// progress to finish. A refused transfer is not queued and gets no callback.
int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer *transfer)
{
    emulated_bus &bus = emulated_bus::instance();
    std::lock_guard<std::mutex> held(bus.lock());
    ftdi_usb_device *device = device_of(transfer->dev_handle);
    if (device == nullptr) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    std::vector<submission> &list = submissions();
    // The same transfer may not be queued twice. It can be submitted again from its own callback,
    // since progress has removed it by then.
    for (const submission &s : list) {
        if (s.transfer == transfer) {
            return LIBUSB_ERROR_BUSY;
        }
    }
    if (transfer->length < 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The context comes from the device the handle was opened on, so the callback runs only when
    // events are handled for that context. If it has been ended, the default one takes its place.
    submission s{transfer, context_of(transfer->dev_handle->device->context), 0};
    s.submitted = bus.time().now();
    // A timeout of 0 means none and leaves the deadline at 0.
    if (transfer->timeout != 0) {
        s.deadline = bus.time().now() + emu::milliseconds(transfer->timeout);
    }
    transfer->actual_length = 0;
    // The status an OUT or a successful control transfer keeps; a stall, and the end of a bulk IN,
    // overwrite it.
    transfer->status = LIBUSB_TRANSFER_COMPLETED;

    // OUT and control transfers reach the device at once, in the order
    // submitted; their callbacks still wait for the event handling.
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        if (transfer->length < static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE)) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        const unsigned char *setup = transfer->buffer;
        // wLength sits in bytes 6 and 7 of the 8-byte setup packet, which the caller puts at the
        // front of the buffer.
        std::uint16_t length = le16(setup + 6);
        // A wLength of 64 needs a transfer of at least 72 bytes; otherwise the device could read
        // or write past the caller's buffer.
        if (static_cast<int>(LIBUSB_CONTROL_SETUP_SIZE) + length > transfer->length) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        // Bytes 0 and 1 are the request type and request, 2 to 3 wValue, 4 to 5 wIndex; the data
        // stage begins right after the setup packet.
        emu::control_outcome outcome = device->control(setup[0], setup[1], le16(setup + 2), le16(setup + 4),
                                                       transfer->buffer + LIBUSB_CONTROL_SETUP_SIZE, length);
        s.settled = true;
        if (outcome.stalled) {
            transfer->status = LIBUSB_TRANSFER_STALL;
        } else {
            // An IN request counts what the device returned, an OUT request the whole data stage.
            // The 8 setup bytes are not counted in either case.
            s.filled = (setup[0] & LIBUSB_ENDPOINT_IN) ? outcome.length : length;
        }
        transfer->actual_length = to_int(s.filled);
    } else if (transfer->type == LIBUSB_TRANSFER_TYPE_BULK) {
        std::size_t interface = 0;
        const int usable = transfer_interface(transfer->dev_handle, *device, transfer->endpoint, interface);
        if (usable != LIBUSB_SUCCESS) {
            return usable;
        }
        // A bulk IN stays unsettled: its data is fetched by progress, and the buffer must stay
        // valid until its callback has run.
        if ((transfer->endpoint & LIBUSB_ENDPOINT_IN) == 0) {
            device->bulk_out(transfer->buffer, static_cast<std::size_t>(transfer->length), interface);
            s.settled = true;
            s.filled = static_cast<std::size_t>(transfer->length);
            transfer->actual_length = transfer->length;
        }
    } else {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    // A copy goes in after the last check, so its fields must be final by now.
    list.push_back(s);
    emu::transfer_counts &counts = bus.counts();
    // Taken down again by progress when the transfer finishes or by drop_submissions; the counters
    // by kind below only grow here.
    ++counts.pending;
    if (transfer->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        ++counts.control;
    } else if ((transfer->endpoint & LIBUSB_ENDPOINT_IN) == 0) {
        ++counts.bulk_out;
    } else {
        ++counts.bulk_in_async;
    }
    return LIBUSB_SUCCESS;
}

// Marks the submission and returns; the callback still comes, from an event-handling call. Success
// means the request was noted, as a settled transfer keeps its own status.
int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer *transfer)
{
    std::lock_guard<std::mutex> held(emulated_bus::instance().lock());
    for (submission &s : submissions()) {
        if (s.transfer == transfer && !s.finished) {
            if (s.cancelled) {
                // A second cancel of the same transfer gets the same answer as one that is not
                // submitted.
                return LIBUSB_ERROR_NOT_FOUND;
            }
            s.cancelled = true;
            return LIBUSB_SUCCESS;
        }
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context *ctx, struct timeval *tv, int *completed)
{
    return handle_events_for(ctx, from_timeval(tv), completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context *ctx, struct timeval *tv)
{
    // A null `completed` means there is no flag to look at, so only a finished transfer or the
    // time limit ends the wait.
    return handle_events_for(ctx, from_timeval(tv), nullptr);
}

int LIBUSB_CALL libusb_handle_events(libusb_context *ctx)
{
    // Returns success after the default wait even if nothing finished, so callers are expected to
    // loop.
    return handle_events_for(ctx, default_event_wait, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context *ctx, int *completed)
{
    return handle_events_for(ctx, default_event_wait, completed);
}

} // extern "C"
