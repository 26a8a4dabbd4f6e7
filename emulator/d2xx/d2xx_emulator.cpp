// The D2XX driver API over the FT232H model: one process-wide bus of
// emulated devices, attached from the scenario the environment names on the
// first call, every call recorded in the trace and checked against the
// scenario's driver faults before it does its work.
#include "d2xx_emulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adapter_selection.h"
#include "bus_place.h"
#include "d2xx.h"
#include "d2xx_backend.h"
#include "d2xx_bus.h"
#include "d2xx_listing.h"
#include "driver_call.h"
#include "emulator_environment.h"
#include "face.h"

namespace emu {

namespace {

bus_state *g_bus = nullptr;

// The handle device `index` is open under, or null.
FT_HANDLE handle_of(std::size_t index)
{
    return open_handles().find_handle([index](const open_device &open) { return open.device == index; });
}

call_trace &trace()
{
    static call_trace records;
    return records;
}

[[noreturn]] void fatal(const std::string &what, const std::string &message)
{
    refuse_run(d2xx_face().face, what + ": " + message);
}

void open_trace_file_once()
{
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    const char *path = environment_value(trace_variable);
    std::string problem;
    if (path != nullptr && !trace().open_file(path, problem)) {
        fatal("trace", std::string("cannot open '") + path + "': " + problem);
    }
}

// At exit, every fault of the scenario that never took effect is said on
// standard error: a test built on a fault that did not happen must not pass.
std::vector<std::string> faults_without_effect()
{
    std::vector<std::string> items;
    if (g_bus == nullptr) {
        return items;
    }
    for (std::size_t at = 0; at < g_bus->config.call_faults.size(); ++at) {
        if (!g_bus->call_fault_took_effect[at]) {
            items.push_back(g_bus->config.call_faults[at].item);
        }
    }
    if (g_bus->config.gone_from_call != 0 && !g_bus->gone_took_effect) {
        items.push_back(g_bus->config.gone_item);
    }
    for (const listed_interface &entry : g_bus->listed) {
        const std::vector<std::string> unused = entry.chip->faults_without_effect();
        items.insert(items.end(), unused.begin(), unused.end());
    }
    return items;
}

// The interfaces of the board's devices in the order the driver of this
// platform lists them (d2xx_listing.h). Where the Linux layer goes by the
// place on the USB bus, the place is the one the USB-level faces give the
// same scenario. A scenario whose devices could not all hang on a bus (a
// location word that names no place: here it is only a number the driver
// reports) gives every row the same place, so that each group keeps the
// order of enumeration, a chip's interfaces together. Only the rows the
// station's selection `chosen` names are listed (adapter_selection.h); a
// device without a place on the bus is never chosen by port.
std::vector<listed_interface> listing_of(const scenario &s, board &devices, const adapter_selection::selection &chosen)
{
    std::vector<bus_place> places;
    std::string item, reason;
    const bool placed = places_on_bus(s.devices, places, item, reason);
    std::vector<listed_interface> enumerated;
    std::vector<d2xx_listing::row_place> rows;
    for (std::size_t at = 0; at < devices.devices.size(); ++at) {
        device_interfaces &device = devices.devices[at];
        for (std::size_t interface_index = 0; interface_index < device.size(); ++interface_index) {
            ftdi_chip *chip = device[interface_index].get();
            enumerated.push_back(listed_interface{chip});
            d2xx_listing::row_place row;
            // A chip with an MPSSE on A is listed whole in the first group.
            row.mpsse = chip->kind().interfaces[0].mpsse;
            if (placed) {
                row.bus = places[at].bus;
                row.ports = places[at].ports;
                row.interface_index = interface_index;
            }
            rows.push_back(row);
        }
    }
    std::vector<listed_interface> listed;
    for (std::size_t at : d2xx_listing::listing_order(rows)) {
        const ftdi_chip &chip = *enumerated[at].chip;
        if (d2xx_listing::selected(chosen, rows[at], chip.identity().serial, chip.kind().interface_count)) {
            listed.push_back(enumerated[at]);
        }
    }
    return listed;
}

void attach(const scenario &s)
{
    open_trace_file_once();
    auto bus = std::make_unique<bus_state>();
    bus->config = s;
    bus->devices = make_board(s.devices, s.time);
    // A selection that is refused lists nothing; the listing says so.
    adapter_selection::selection chosen;
    bus->selection_status = adapter_selection::from_environment(chosen);
    if (bus->selection_status == FT_OK) {
        bus->listed = listing_of(s, bus->devices, chosen);
    }
    bus->call_fault_took_effect.assign(s.call_faults.size(), false);
    open_handles().clear();
    delete g_bus;
    g_bus = bus.release();
    trace().clear();
}

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::size_t listed_devices(driver_call &call)
{
    return call.gone() ? 0 : call.bus().listed.size();
}

// Copies a field's text (d2xx_listing.h cuts it to fit) into a driver's
// fixed-size field with its terminating NUL; bytes after the NUL are left
// alone.
std::string copy_field(const std::string &text, void *field, std::size_t size)
{
    std::string shown = text.substr(0, size - 1);
    std::memcpy(field, shown.c_str(), shown.size() + 1);
    return shown;
}

// Fills a fixed-size field to its last byte with no terminator, as a driver
// that trusts the field's size may: the text, then '#' up to the size.
std::string fill_field(const std::string &text, void *field, std::size_t size)
{
    std::string shown = text.substr(0, size);
    shown.resize(size, '#');
    std::memcpy(field, shown.data(), size);
    return shown;
}

void add_result(std::string &results, const std::string &result)
{
    if (!results.empty()) {
        results += ' ';
    }
    results += result;
}

} // namespace

d2xx_backend::handle_table<open_device> &open_handles()
{
    static d2xx_backend::handle_table<open_device> table;
    return table;
}

void add_to_trace(const trace_record &record)
{
    if (!trace().add(record)) {
        const char *path = environment_value(trace_variable);
        fatal("trace", std::string("cannot write '") + (path != nullptr ? path : "") + "': " + std::strerror(errno));
    }
}

bus_state &attached_bus()
{
    if (g_bus == nullptr) {
        const scenario s = start_face(d2xx_face(), faults_without_effect);
        attach(s);
    }
    return *g_bus;
}

void d2xx_attach(const scenario &s)
{
    attach(s);
}

call_trace &d2xx_trace()
{
    return trace();
}

clock &d2xx_clock()
{
    return *attached_bus().devices.time;
}

ftdi_chip &d2xx_chip(std::size_t index)
{
    return *attached_bus().listed.at(index).chip;
}

const d2xx_driver_settings *d2xx_open_settings(std::size_t index)
{
    const open_device *open = open_handles().find(handle_of(index));
    return open == nullptr ? nullptr : &open->settings;
}

} // namespace emu

using emu::driver_call;

extern "C" {

FT_STATUS FT_API FT_CreateDeviceInfoList(FT_DWORD *count)
{
    driver_call call("FT_CreateDeviceInfoList");
    if (call.replaced()) {
        return call.injected();
    }
    FT_STATUS refused = d2xx_listing::device_list_arguments_status(count);
    if (refused == FT_OK) {
        refused = call.bus().selection_status;
    }
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    // A device that is gone is simply no longer listed.
    const std::size_t listed = emu::listed_devices(call);
    *count = static_cast<FT_DWORD>(listed);
    call.record.results = "count=" + std::to_string(listed);
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(FT_DWORD index, FT_DWORD *flags, FT_DWORD *type, FT_DWORD *id,
                                        FT_DWORD *location, void *serial, void *description, FT_HANDLE *handle)
{
    driver_call call("FT_GetDeviceInfoDetail");
    call.record.arguments = std::to_string(index);
    if (call.replaced()) {
        return call.injected();
    }
    const FT_STATUS refused = d2xx_listing::detail_arguments_status(index, emu::listed_devices(call));
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    const emu::listed_interface &entry = call.bus().listed[index];
    const emu::ftdi_identity &identity = entry.chip->identity();
    const std::size_t interface_index = entry.chip->interface_index();
    const std::size_t interface_count = entry.chip->kind().interface_count;
    const FT_HANDLE open = emu::handle_of(index);
    std::string &results = call.record.results;
    if (flags != nullptr) {
        *flags = d2xx_listing::detail_flags(identity.speed == emu::usb_speed::high, open != nullptr);
        emu::add_result(results, "flags=" + emu::hex(*flags, 8));
    }
    if (type != nullptr) {
        *type = static_cast<FT_DWORD>(entry.chip->kind().d2xx_device_type);
        emu::add_result(results, "type=" + std::to_string(*type));
    }
    if (id != nullptr) {
        *id = static_cast<FT_DWORD>(identity.vendor_id) << 16 | identity.product_id;
        emu::add_result(results, "id=" + emu::hex(*id, 8));
    }
    if (location != nullptr) {
        *location = identity.location + static_cast<FT_DWORD>(interface_index);
        emu::add_result(results, "location=" + emu::hex(*location, 8));
    }
    // A driver that fills its fields to the last byte keeps no room for the
    // terminator: its text is cut one byte later.
    const auto text_field = call.unterminated() ? emu::fill_field : emu::copy_field;
    const std::size_t no_terminator = call.unterminated() ? 1 : 0;
    if (serial != nullptr) {
        const std::size_t size = d2xx_listing::SERIAL_FIELD_SIZE;
        const std::string text =
            d2xx_listing::field_text(identity.serial, size + no_terminator, interface_index, interface_count, "");
        emu::add_result(results, "serial=\"" + text_field(text, serial, size) + "\"");
    }
    if (description != nullptr) {
        const std::size_t size = d2xx_listing::DESCRIPTION_FIELD_SIZE;
        const std::string text =
            d2xx_listing::field_text(identity.description, size + no_terminator, interface_index, interface_count, " ");
        emu::add_result(results, "description=\"" + text_field(text, description, size) + "\"");
    }
    if (handle != nullptr) {
        *handle = open;
    }
    if (call.unterminated()) {
        return call.injected();
    }
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_Open(int index, FT_HANDLE *handle)
{
    driver_call call("FT_Open");
    call.record.arguments = std::to_string(index);
    if (call.replaced()) {
        return call.injected();
    }
    FT_STATUS refused = d2xx_listing::open_arguments_status(index, handle);
    if (refused == FT_OK) {
        refused = call.bus().selection_status;
    }
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    if (static_cast<std::size_t>(index) >= emu::listed_devices(call)) {
        return call.finish(FT_DEVICE_NOT_FOUND);
    }
    const auto device = static_cast<std::size_t>(index);
    if (emu::handle_of(device) != nullptr) {
        return call.finish(FT_DEVICE_NOT_OPENED);
    }
    if (!emu::open_handles().can_issue()) {
        return call.finish(FT_INSUFFICIENT_RESOURCES);
    }
    *handle = emu::open_handles().add(
        std::make_unique<emu::open_device>(emu::open_device{device, emu::d2xx_driver_settings{}}));
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    driver_call call("FT_Close");
    if (call.replaced()) {
        return call.injected();
    }
    if (emu::open_handles().remove(handle) == nullptr) {
        return call.finish(FT_INVALID_HANDLE);
    }
    // The handle is freed even when the device has gone, as a driver must.
    return call.finish(call.gone() ? call.gone_status() : static_cast<FT_STATUS>(FT_OK));
}

FT_STATUS FT_API FT_ResetDevice(FT_HANDLE handle)
{
    driver_call call("FT_ResetDevice");
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    chip->reset(emu::chip_reset::reset_request);
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG in_transfer_size, FT_ULONG out_transfer_size)
{
    driver_call call("FT_SetUSBParameters");
    call.record.arguments = std::to_string(in_transfer_size) + " " + std::to_string(out_transfer_size);
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    const FT_STATUS refused = d2xx_backend::usb_parameters_status(in_transfer_size, out_transfer_size);
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    call.driver_settings().usb_in_transfer_size = in_transfer_size;
    call.driver_settings().usb_out_transfer_size = out_transfer_size;
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_SetChars(FT_HANDLE handle, FT_UCHAR event_char, FT_UCHAR event_enable, FT_UCHAR error_char,
                             FT_UCHAR error_enable)
{
    driver_call call("FT_SetChars");
    call.record.arguments = std::to_string(event_char) + " " + std::to_string(event_enable) + " " +
                            std::to_string(error_char) + " " + std::to_string(error_enable);
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    emu::ftdi_settings &settings = chip->settings();
    settings.event_char = event_char;
    settings.event_enable = event_enable;
    settings.error_char = error_char;
    settings.error_enable = error_enable;
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, FT_ULONG read_timeout_ms, FT_ULONG write_timeout_ms)
{
    driver_call call("FT_SetTimeouts");
    call.record.arguments = std::to_string(read_timeout_ms) + " " + std::to_string(write_timeout_ms);
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    call.driver_settings().read_timeout_ms = read_timeout_ms;
    call.driver_settings().write_timeout_ms = write_timeout_ms;
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR latency_ms)
{
    driver_call call("FT_SetLatencyTimer");
    call.record.arguments = std::to_string(latency_ms);
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    const FT_STATUS refused = d2xx_backend::latency_timer_status(latency_ms);
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    chip->set_latency_timer(latency_ms);
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, FT_USHORT flow_control, FT_UCHAR xon, FT_UCHAR xoff)
{
    driver_call call("FT_SetFlowControl");
    call.record.arguments = emu::hex(flow_control, 4) + " " + std::to_string(xon) + " " + std::to_string(xoff);
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    const FT_STATUS refused = d2xx_backend::flow_control_status(flow_control);
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    chip->settings().flow_control = flow_control;
    chip->settings().xon = xon;
    chip->settings().xoff = xoff;
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, FT_UCHAR mask, FT_UCHAR mode)
{
    driver_call call("FT_SetBitMode");
    call.record.arguments = emu::hex(mask, 2) + " " + emu::hex(mode, 2);
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    chip->set_bit_mode(mask, mode);
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, FT_ULONG mask)
{
    driver_call call("FT_Purge");
    call.record.arguments = std::to_string(mask);
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    const FT_STATUS refused = d2xx_backend::purge_mask_status(mask);
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    if ((mask & FT_PURGE_RX) != 0) {
        chip->purge_to_host();
    }
    if ((mask & FT_PURGE_TX) != 0) {
        chip->purge_from_host();
    }
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void *buffer, FT_DWORD count, FT_DWORD *written)
{
    driver_call call("FT_Write");
    call.record.arguments = std::to_string(count);
    const std::uint8_t *bytes = static_cast<const std::uint8_t *>(buffer);
    if (bytes != nullptr) {
        call.record.written.assign(bytes, bytes + count);
    }
    if (call.short_write() && !call.fault().short_write) {
        // A failed write took nothing, and reports so.
        if (written != nullptr) {
            *written = 0;
            call.record.results = "written=0";
        }
        return call.injected();
    }
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    const FT_STATUS refused = d2xx_backend::transfer_arguments_status(buffer, count, written);
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    FT_DWORD taken = count;
    if (call.short_write()) {
        taken = std::min(count, call.fault().written);
        call.record.injected = true;
        if (taken < count || call.fault().status != FT_OK) {
            call.fault_took_effect();
        }
    }
    chip->write(bytes, taken);
    if (written != nullptr) {
        *written = taken;
        call.record.results = "written=" + std::to_string(taken);
    }
    return call.finish(call.short_write() ? call.fault().status : static_cast<FT_STATUS>(FT_OK));
}

// Waits as D2XX does until `count` bytes have come or the read time-out has
// passed. One difference: with no time-out (0, "wait for ever") a read that
// can never be satisfied, because nothing more is held in the chip, returns
// what there is at once rather than hang its caller.
FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, FT_DWORD count, FT_DWORD *returned)
{
    driver_call call("FT_Read");
    call.record.arguments = std::to_string(count);
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    const FT_STATUS refused = d2xx_backend::transfer_arguments_status(buffer, count, returned);
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    std::uint8_t *bytes = static_cast<std::uint8_t *>(buffer);
    emu::clock &time = chip->time();
    const FT_ULONG timeout_ms = call.driver_settings().read_timeout_ms;
    const emu::nanoseconds deadline = time.now() + emu::milliseconds(timeout_ms);
    FT_DWORD got = 0;
    for (;;) {
        got += static_cast<FT_DWORD>(chip->read(bytes + got, count - got));
        if (got == count) {
            break;
        }
        const emu::nanoseconds now = time.now();
        emu::nanoseconds release = 0;
        const bool more = chip->next_release(release);
        if (timeout_ms == 0 && !more) {
            break;
        }
        if (timeout_ms != 0 && now >= deadline) {
            break;
        }
        emu::nanoseconds until = timeout_ms != 0 ? deadline : release;
        if (more && release < until) {
            until = release;
        }
        time.sleep_for(until > now ? until - now : emu::milliseconds(1));
    }
    call.record.read.assign(bytes, bytes + got);
    if (returned != nullptr) {
        *returned = got;
        call.record.results = "returned=" + std::to_string(got);
    }
    return call.finish(FT_OK);
}

FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD *waiting)
{
    driver_call call("FT_GetQueueStatus");
    emu::ftdi_chip *chip = call.chip_for(handle);
    if (chip == nullptr) {
        return call.status();
    }
    const FT_STATUS refused = d2xx_backend::queue_status_arguments_status(waiting);
    if (refused != FT_OK) {
        return call.finish(refused);
    }
    const std::size_t available = chip->available();
    *waiting = static_cast<FT_DWORD>(available);
    call.record.results = "waiting=" + std::to_string(available);
    return call.finish(FT_OK);
}

#ifndef _WIN32
void Sleep(std::uint32_t milliseconds)
{
    emu::bus_state &bus = emu::attached_bus();
    bus.devices.time->sleep_for(emu::milliseconds(milliseconds));
    emu::trace_record record;
    record.call = "Sleep";
    record.arguments = std::to_string(milliseconds);
    record.has_status = false;
    emu::add_to_trace(record);
}
#endif
}
