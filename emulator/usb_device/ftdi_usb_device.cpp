#include "ftdi_usb_device.h"

#include <algorithm>
#include <cstring>

#include "usb_standard.h"

namespace emu {

namespace {

constexpr std::uint8_t direction_in = 0x80;
constexpr std::uint8_t type_mask = 0x60;
constexpr std::uint8_t type_standard = 0x00;
constexpr std::uint8_t type_vendor = 0x40;

constexpr std::uint8_t string_manufacturer = 1;
constexpr std::uint8_t string_product = 2;
constexpr std::uint8_t string_serial = 3;
const std::string manufacturer = ftdi_manufacturer;

// USB sends 16-bit fields low byte first: 0x0200 goes out as 00 02.
void put16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

control_outcome stall()
{
    return control_outcome{true, 0};
}

// Copies what the device answers into the data stage, cut to what the host
// asked for.
control_outcome answer(const std::vector<std::uint8_t> &reply, std::uint8_t *data, std::size_t length)
{
    // A host often reads a descriptor's head first to learn its size: asking for 9 bytes of a
    // 32-byte configuration gets the first 9, and that is no error.
    std::size_t count = std::min(reply.size(), length);
    // With nothing to copy the pointer is not touched, so a request without a data stage may pass
    // null.
    if (count > 0) {
        std::memcpy(data, reply.data(), count);
    }
    return control_outcome{false, count};
}

// The baud rate an H-series divisor encodes: 14 bits of whole divisor, three
// bits of eighths in the chip's own order, and bit 17 choosing the 12 MHz
// base over the 3 MHz one.
std::uint32_t baud_from_divisor(std::uint32_t encoded)
{
    // Indexed by the three code bits, gives eighths: code 1 stands for 4 eighths, a half.
    static const std::uint32_t eighths_of_code[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    std::uint32_t base = (encoded & 0x20000u) ? 12000000u : 3000000u;
    std::uint32_t whole = encoded & 0x3FFFu;
    std::uint32_t eighths = eighths_of_code[(encoded >> 14) & 7u];
    // Divisor 0 stands for the undivided base, and must be caught here because the formula below
    // would divide by zero.
    if (whole == 0 && eighths == 0) {
        return base;
    }
    // Divisor 1 stands for 1.5, so the 3 MHz base gives 2000000 and the 12 MHz base 8000000.
    if (whole == 1 && eighths == 0) {
        return base * 2 / 3;
    }
    // Scaling both sides by 8 keeps the eighths in integers. For 0x4138 the whole part is 312 and
    // code 1 adds 4 eighths: 24000000 / 2500 = 9600 baud. The result is rounded down.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(base) * 8) / (whole * 8 + eighths));
}

} // namespace

namespace {
device_interfaces one_interface(std::unique_ptr<ftdi_chip> chip)
{
    device_interfaces interfaces;
    interfaces.push_back(std::move(chip));
    return interfaces;
}
} // namespace

ftdi_usb_device::ftdi_usb_device(device_interfaces interfaces, std::uint8_t bus_address, std::uint8_t port)
    : address_(bus_address), port_(port), eeprom_(interfaces.front()->identity())
{
    for (std::unique_ptr<ftdi_chip> &chip : interfaces) {
        usb_interface added;
        added.chip = std::move(chip);
        interfaces_.push_back(std::move(added));
    }
    // The kind says how many interfaces there are: chips beyond them have no
    // endpoints to be reached by.
    const std::size_t kind_has = kind().interface_count;
    while (interfaces_.size() > kind_has) {
        interfaces_.pop_back();
    }
    string_fault_took_effect_.assign(identity().string_faults.size(), false);
}

ftdi_usb_device::ftdi_usb_device(std::unique_ptr<ftdi_chip> chip, std::uint8_t bus_address, std::uint8_t port)
    : ftdi_usb_device(one_interface(std::move(chip)), bus_address, port)
{
}

std::uint8_t ftdi_usb_device::endpoint_in(std::size_t interface) const
{
    return kind().interfaces[interface].endpoint_in;
}

std::uint8_t ftdi_usb_device::endpoint_out(std::size_t interface) const
{
    return kind().interfaces[interface].endpoint_out;
}

// When nothing matches, `interface` keeps its old value, so the result has to be tested before it
// is used.
bool ftdi_usb_device::interface_of_endpoint(std::uint8_t endpoint, bool in, std::size_t &interface) const
{
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        if (endpoint == (in ? endpoint_in(i) : endpoint_out(i))) {
            interface = i;
            return true;
        }
    }
    return false;
}

std::uint8_t ftdi_usb_device::string_index(const std::string &text, std::uint8_t index) const
{
    // An unprogrammed chip has no serial number: the descriptor then names no
    // string rather than an empty one.
    return text.empty() ? 0 : index;
}

const std::string *ftdi_usb_device::string_text(std::uint8_t index) const
{
    const ftdi_identity &id = identity();
    switch (index) {
    case string_manufacturer:
        return &manufacturer;
    case string_product:
        return id.description.empty() ? nullptr : &id.description;
    case string_serial:
        return id.serial.empty() ? nullptr : &id.serial;
    default:
        return nullptr;
    }
}

std::vector<std::uint8_t> ftdi_usb_device::device_descriptor() const
{
    const ftdi_identity &id = identity();
    std::vector<std::uint8_t> d;
    d.push_back(18);
    d.push_back(usb_descriptor_type::device);
    put16(d, 0x0200); // USB 2.0
    d.push_back(0);   // class, subclass, protocol: per interface
    d.push_back(0);
    d.push_back(0);
    d.push_back(kind().control_packet_size); // endpoint 0 packet size
    put16(d, id.vendor_id);
    put16(d, id.product_id);
    put16(d, id.bcd_device);
    d.push_back(string_manufacturer);
    d.push_back(string_index(id.description, string_product));
    d.push_back(string_index(id.serial, string_serial));
    d.push_back(1); // configurations
    return d;
}

std::vector<std::uint8_t> ftdi_usb_device::configuration_descriptor() const
{
    std::vector<std::uint8_t> d;
    const std::size_t count = interfaces_.size();
    d.push_back(9);
    d.push_back(usb_descriptor_type::configuration);
    put16(d, static_cast<std::uint16_t>(9 + count * (9 + 7 + 7)));
    d.push_back(static_cast<std::uint8_t>(count)); // interfaces
    d.push_back(ftdi_usb::configuration_value);
    d.push_back(0);    // no configuration string
    d.push_back(0x80); // bus powered
    d.push_back(45);   // 90 mA in 2 mA units

    for (std::size_t interface = 0; interface < count; ++interface) {
        d.push_back(9);
        d.push_back(usb_descriptor_type::interface);
        d.push_back(static_cast<std::uint8_t>(interface)); // interface number
        d.push_back(0);                                    // alternate setting
        d.push_back(2);                                    // endpoints
        d.push_back(0xFF);
        d.push_back(0xFF);
        d.push_back(0xFF);
        d.push_back(string_index(identity().description, string_product));

        for (std::uint8_t endpoint : {endpoint_in(interface), endpoint_out(interface)}) {
            d.push_back(7);
            d.push_back(usb_descriptor_type::endpoint);
            d.push_back(endpoint);
            d.push_back(0x02); // bulk
            put16(d, static_cast<std::uint16_t>(packet_size()));
            d.push_back(0);
        }
    }
    return d;
}

bool ftdi_usb_device::string_descriptor(std::uint8_t index, std::vector<std::uint8_t> &out) const
{
    out.clear();
    if (index == 0) {
        out = {4, usb_descriptor_type::string};
        put16(out, ftdi_usb::language_english_us);
    } else {
        const std::string *text = string_text(index);
        if (text == nullptr) {
            return false;
        }
        out = string_descriptor_of(units_of_text(*text, max_string_units));
    }
    const std::vector<string_length_fault> &faults = identity().string_faults;
    for (std::size_t at = 0; at < faults.size(); ++at) {
        if (faults[at].index != index) {
            continue;
        }
        if (faults[at].has_units) {
            out = string_descriptor_of(faults[at].units);
        }
        if (faults[at].has_length) {
            out[0] = faults[at].length;
        }
        string_fault_took_effect_[at] = true;
    }
    return true;
}

// The chips' unused items come first, in interface order, then the string faults. The flags are
// only read, so a string fault is listed on each call until its descriptor has been built.
std::vector<std::string> ftdi_usb_device::faults_without_effect() const
{
    std::vector<std::string> items;
    for (std::size_t interface = 0; interface < interface_count(); ++interface) {
        const std::vector<std::string> unused = interfaces_.at(interface).chip->faults_without_effect();
        items.insert(items.end(), unused.begin(), unused.end());
    }
    const std::vector<string_length_fault> &faults = identity().string_faults;
    for (std::size_t at = 0; at < faults.size(); ++at) {
        if (!string_fault_took_effect_[at]) {
            items.push_back(faults[at].item);
        }
    }
    return items;
}

control_outcome ftdi_usb_device::control(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                         std::uint16_t index, std::uint8_t *data, std::size_t length)
{
    // Only the type bits count here: 0xC0 and 0x40 both go to the vendor side, and a class request
    // such as 0x21 stalls. The recipient bits are not looked at.
    switch (request_type & type_mask) {
    case type_standard:
        return standard_request(request_type, request, value, index, data, length);
    case type_vendor:
        return vendor_request(request_type, request, value, index, data, length);
    default:
        return stall();
    }
}

control_outcome ftdi_usb_device::standard_request(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                                  std::uint16_t index, std::uint8_t *data, std::size_t length)
{
    (void)index;
    bool in = (request_type & direction_in) != 0;
    if (in) {
        switch (request) {
        case usb_standard_request::get_descriptor: {
            std::uint8_t type = static_cast<std::uint8_t>(value >> 8);
            std::uint8_t number = static_cast<std::uint8_t>(value & 0xFF);
            if (type == usb_descriptor_type::device && number == 0) {
                return answer(device_descriptor(), data, length);
            }
            if (type == usb_descriptor_type::configuration && number == 0) {
                return answer(configuration_descriptor(), data, length);
            }
            std::vector<std::uint8_t> text;
            if (type == usb_descriptor_type::string && string_descriptor(number, text)) {
                return answer(text, data, length);
            }
            return stall();
        }
        case usb_standard_request::get_status:
            return answer({0, 0}, data, length);
        case usb_standard_request::get_configuration:
            return answer({configuration_}, data, length);
        case usb_standard_request::get_interface:
            return answer({0}, data, length);
        default:
            return stall();
        }
    }
    switch (request) {
    case usb_standard_request::set_configuration:
        if (value > ftdi_usb::configuration_value) {
            return stall();
        }
        configuration_ = static_cast<std::uint8_t>(value);
        return control_outcome{};
    case usb_standard_request::set_interface:
        return value == 0 ? control_outcome{} : stall();
    case usb_standard_request::clear_feature:
        return control_outcome{};
    default:
        return stall();
    }
}

control_outcome ftdi_usb_device::vendor_request(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                                std::uint16_t index, std::uint8_t *data, std::size_t length)
{
    const bool in = (request_type & direction_in) != 0;

    control_outcome eeprom_outcome;
    if (eeprom_request(in, request, value, index, data, length, eeprom_outcome)) {
        return eeprom_outcome;
    }

    // Every other request names the port in wIndex's low byte: 1 for A, 2
    // for B, up to 4 for D; hosts of a one-port chip send 1 or, some of
    // them, 0.
    std::uint8_t port = static_cast<std::uint8_t>(index & 0xFF);
    if (port > interfaces_.size()) {
        return stall();
    }
    ftdi_chip &chip = *interfaces_[port == 0 ? 0 : port - 1u].chip;
    return in ? port_query(chip, request, data, length) : port_command(chip, request, value, index);
}

control_outcome ftdi_usb_device::port_query(ftdi_chip &chip, std::uint8_t request, std::uint8_t *data,
                                            std::size_t length)
{
    switch (request) {
    case ftdi_usb::request_poll_modem_status:
        return answer({ftdi_usb::modem_status_0, ftdi_usb::modem_status_1}, data, length);
    case ftdi_usb::request_get_latency_timer:
        return answer({chip.latency_timer()}, data, length);
    case ftdi_usb::request_read_pins:
        return answer({chip.read_pins()}, data, length);
    default:
        return stall();
    }
}

control_outcome ftdi_usb_device::port_reset_request(ftdi_chip &chip, std::uint16_t value)
{
    switch (value) {
    case ftdi_usb::reset_port:
        chip.reset(chip_reset::reset_request);
        return control_outcome{};
    case ftdi_usb::reset_purge_from_host:
        chip.purge_from_host();
        return control_outcome{};
    case ftdi_usb::reset_purge_to_host:
        chip.purge_to_host();
        return control_outcome{};
    default:
        return stall();
    }
}

control_outcome ftdi_usb_device::port_command(ftdi_chip &chip, std::uint8_t request, std::uint16_t value,
                                              std::uint16_t index)
{
    ftdi_settings &settings = chip.settings();
    switch (request) {
    case ftdi_usb::request_reset:
        return port_reset_request(chip, value);
    case ftdi_usb::request_modem_control:
        return control_outcome{};
    case ftdi_usb::request_flow_control:
        settings.flow_control = static_cast<std::uint16_t>(index & 0xFF00);
        settings.xon = static_cast<std::uint8_t>(value & 0xFF);
        settings.xoff = static_cast<std::uint8_t>(value >> 8);
        return control_outcome{};
    case ftdi_usb::request_baud_rate:
        settings.baud_rate = baud_from_divisor(value | (static_cast<std::uint32_t>(index >> 8) << 16));
        return control_outcome{};
    case ftdi_usb::request_data_characteristics:
        settings.data_characteristics = value;
        return control_outcome{};
    case ftdi_usb::request_event_char:
        settings.event_char = static_cast<std::uint8_t>(value & 0xFF);
        settings.event_enable = static_cast<std::uint8_t>(value >> 8);
        return control_outcome{};
    case ftdi_usb::request_error_char:
        settings.error_char = static_cast<std::uint8_t>(value & 0xFF);
        settings.error_enable = static_cast<std::uint8_t>(value >> 8);
        return control_outcome{};
    case ftdi_usb::request_set_latency_timer:
        chip.set_latency_timer(static_cast<std::uint8_t>(value & 0xFF));
        return control_outcome{};
    case ftdi_usb::request_set_bit_mode:
        chip.set_bit_mode(static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8));
        return control_outcome{};
    default:
        return stall();
    }
}

bool ftdi_usb_device::eeprom_request(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                     std::uint8_t *data, std::size_t length, control_outcome &outcome)
{
    switch (request) {
    case ftdi_usb::request_read_eeprom: {
        const std::uint16_t word = eeprom_.read(index);
        outcome =
            in ? answer({static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)}, data, length)
               : stall();
        return true;
    }
    case ftdi_usb::request_write_eeprom:
    case ftdi_usb::request_erase_eeprom:
        if (in) {
            outcome = stall();
        } else if (request == ftdi_usb::request_write_eeprom) {
            eeprom_.write(index, value);
            outcome = control_outcome{};
        } else {
            eeprom_.erase();
            outcome = control_outcome{};
        }
        return true;
    default:
        return false;
    }
}

void ftdi_usb_device::bulk_out(const std::uint8_t *data, std::size_t length, std::size_t interface)
{
    // An empty transfer does not reach the chip, nor is its interface checked; with data, an
    // interface out of range throws from at().
    if (length > 0) {
        interfaces_.at(interface).chip->write(data, length);
    }
}

void ftdi_usb_device::put_packet_header(std::uint8_t *at, usb_interface &interface)
{
    at[0] = ftdi_usb::modem_status_0;
    at[1] = ftdi_usb::modem_status_1;
    // Stamping the time here restarts the latency timer for data packets and for status-only ones
    // alike.
    interface.last_in_packet = interface.chip->time().now();
}

bool ftdi_usb_device::bulk_in(std::uint8_t *buffer, std::size_t length, std::size_t &filled, nanoseconds held_from,
                              std::size_t interface)
{
    usb_interface &port = interfaces_.at(interface);
    ftdi_chip &chip = *port.chip;
    nanoseconds &last_in_packet = port.last_in_packet;
    while (length - filled >= 2) {
        std::size_t room = std::min(chip.packet_size(), length - filled);
        std::size_t waiting = chip.available();
        if (held_from != 0) {
            // On the bus model the request is answered on the chip's schedule
            // however late the host looks: if its latency timer ran out before
            // the bytes now waiting were released, the status alone went then.
            const nanoseconds timer_out = std::max(last_in_packet, held_from) + milliseconds(chip.latency_timer());
            nanoseconds released = 0;
            if (waiting > 0 && chip.oldest_available(released) && released > timer_out) {
                buffer[filled] = ftdi_usb::modem_status_0;
                buffer[filled + 1] = ftdi_usb::modem_status_1;
                last_in_packet = timer_out;
                filled += 2;
                return true;
            }
        }
        if (waiting == 0) {
            nanoseconds now = chip.time().now();
            if (now < std::max(last_in_packet, held_from) + milliseconds(chip.latency_timer())) {
                return false;
            }
            // The latency timer ran out with nothing to send: the chip sends
            // its status alone, a short packet that ends the transfer.
            put_packet_header(buffer + filled, port);
            filled += 2;
            return true;
        }
        put_packet_header(buffer + filled, port);
        std::size_t taken = chip.read(buffer + filled + 2, std::min(waiting, room - 2));
        filled += 2 + taken;
        if (2 + taken < chip.packet_size()) {
            return true;
        }
    }
    return true;
}

nanoseconds ftdi_usb_device::next_in_event(nanoseconds held_from, std::size_t interface) const
{
    const usb_interface &port = interfaces_.at(interface);
    // The same deadline as in bulk_in(). If the two differed, a caller waiting for this moment
    // could wake too early and find nothing, or too late. A result already in the past means
    // progress is possible at once.
    nanoseconds when = std::max(port.last_in_packet, held_from) + milliseconds(port.chip->latency_timer());
    nanoseconds release = 0;
    if (port.chip->next_release(release) && release < when) {
        when = release;
    }
    return when;
}

// Only the chips and the configuration are reset: the EEPROM words, the string fault flags and the
// time of each last IN packet carry over.
void ftdi_usb_device::port_reset()
{
    for (usb_interface &interface : interfaces_) {
        interface.chip->reset(chip_reset::usb_bus_reset);
    }
    // The host's re-enumeration selects the configuration again.
    configuration_ = ftdi_usb::configuration_value;
}

} // namespace emu
