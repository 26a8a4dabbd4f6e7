// The devices of a scenario: `devices none`, `device` and `interface`.
#include "item_parsers.h"

namespace emu {

namespace {

// What a `device` item says of its identity; the kind's own fills the rest.
struct device_words {
    // Starts at ft232h, the kind of a `device` without `chip=`. An unknown name makes it null, but
    // read_device_words then fails at once, so parse_device may dereference it after a true
    // return.
    const chip_kind_row *kind = &chip_kind_facts(chip_kind::ft232h);
    // Whether each key was given; parse_device falls back on derived values for those that were
    // not.
    bool chip = false, speed = false, description = false, serial = false, location = false;
    std::string speed_text;
    usb_speed speed_value = usb_speed::high;
    std::string description_value, serial_value;
    std::uint32_t location_value = 0;
};

// A key other than the kind and the speed: a string or the location.
bool identity_word(item_reader &item, const token &t, device_words &words)
{
    if (t.key == "description" || t.key == "serial") {
        // One flag picks both the seen mark and the destination, so the two keys share the path. A
        // quoted empty string is accepted as a value.
        const bool description = t.key == "description";
        if (!item.check_value(t, description ? words.description : words.serial)) {
            return false;
        }
        (description ? words.description_value : words.serial_value) = t.value;
        return true;
    }
    if (t.key == "location") {
        return item.number_value(t, words.location, words.location_value, false);
    }
    return item.fail("unknown key " + item_reader::quote(t.text));
}

// The kind and the speed, and the first failure of the other keys, which
// is said only when the kind and the speed are sound: the kind decides
// what the rest may be.
bool read_device_words(item_reader &item, device_words &words)
{
    std::string later_failure;
    const std::vector<token> &tokens = item.tokens();
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const token &t = tokens[i];
        if (t.key == "chip") {
            if (!item.check_value(t, words.chip)) {
                return false;
            }
            words.kind = chip_kind_named(t.value);
            if (words.kind == nullptr) {
                return item.fail("expected chip=" + chip_kind_names() + ", not " + item_reader::quote(t.text));
            }
        } else if (t.key == "speed") {
            if (!item.check_value(t, words.speed)) {
                return false;
            }
            if (t.value != "high" && t.value != "full") {
                return item.fail("expected speed=high|full, not " + item_reader::quote(t.text));
            }
            words.speed_text = t.text;
            words.speed_value = t.value == "high" ? usb_speed::high : usb_speed::full;
        } else if (later_failure.empty() && !identity_word(item, t, words)) {
            // The loop goes on after this failure, so a bad `chip=` or `speed=` further right is
            // reported in its place. Once a message is held, the remaining identity keys are not
            // read at all.
            later_failure = item.message();
        }
    }
    // speed_value starts at high, so words.speed must be tested too: without it, a full-speed kind
    // given no `speed=` would be refused.
    if (words.speed && words.speed_value == usb_speed::high && !words.kind->high_speed) {
        return item.fail(item_reader::quote(words.speed_text) + ": an " + words.kind->name +
                         " runs at full speed only");
    }
    return later_failure.empty() || item.fail(later_failure);
}

} // namespace

// `devices none` must stand alone: a `device` or a device-level item contradicts it, earlier or
// later. This method catches the earlier ones; parse_device and current catch the later ones
// through devices_none_line_.
bool device_items::parse_devices(item_reader &item)
{
    const std::vector<token> &tokens = item.tokens();
    if (tokens.size() != 2 || tokens[1].text != "none") {
        return item.fail(tokens.size() > 2 ? "unexpected " + item_reader::quote(tokens[2].text) : "expected 'none'");
    }
    if (devices_none_line_ != 0) {
        return item.fail("given twice (line " + std::to_string(devices_none_line_) + ")");
    }
    if (first_device_line_ != 0) {
        return item.fail("contradicts 'device' on line " + std::to_string(first_device_line_));
    }
    if (early_item_line_ != 0) {
        return item.fail("contradicts " + item_reader::quote(early_item_) + " on line " +
                         std::to_string(early_item_line_));
    }
    devices_none_line_ = item.item().line;
    return true;
}

bool device_items::parse_device(item_reader &item)
{
    if (devices_none_line_ != 0) {
        return item.fail("contradicts 'devices none' on line " + std::to_string(devices_none_line_));
    }
    // An early item has already gone to default_device_, which result() leaves out as soon as
    // devices_ holds anything; its effect would be lost.
    if (early_item_line_ != 0) {
        return item.fail(item_reader::quote(early_item_) + " on line " + std::to_string(early_item_line_) +
                         " comes before the first 'device'");
    }
    // Recorded before the words are read, so a `device` that then fails still contradicts a later
    // `devices none`.
    if (first_device_line_ == 0) {
        first_device_line_ = item.item().line;
    }
    device_words words;
    if (!read_device_words(item, words)) {
        return false;
    }
    const chip_kind_row &kind = *words.kind;
    device_state device;
    ftdi_identity &identity = device.config.identity;
    identity = factory_identity(kind.kind);
    if (words.speed) {
        identity.speed = words.speed_value;
    }
    // Locations count interfaces from 0x11, as D2XX lists them: an
    // FT2232H's B takes the one after A's (an FT4232H's B, C and D the
    // three after), the next device the one after.
    unsigned of_kind = 1;
    std::uint32_t next_location = 0x11;
    for (const device_state &earlier : devices_) {
        // Earlier devices count by kind, whatever serial or location they were given. After one
        // ft2232h with two interfaces and one ft232h with one, a second ft232h gets its prefix
        // with 2 and location 0x11 + 2 + 1 = 0x14.
        of_kind += earlier.config.identity.kind == kind.kind ? 1 : 0;
        next_location += static_cast<std::uint32_t>(chip_kind_facts(earlier.config.identity.kind).interface_count);
    }
    identity.serial = words.serial ? words.serial_value : kind.serial_prefix + std::to_string(of_kind);
    identity.location = words.location ? words.location_value : next_location;
    if (words.description) {
        identity.description = words.description_value;
    }
    device.config.location_given = words.location;
    // Kept for parse_eeprom, which refuses a blank EEPROM on a device with written strings.
    device.strings_written = words.description || words.serial;
    device.config.item = item.item().text;
    devices_.push_back(device);
    return true;
}

// Device-level items ask here for the device they describe, which also records the first one that
// came before any `device`. The pointer is for use within that one item: the next `device` grows
// devices_ and may move its elements.
device_state *device_items::current(item_reader &item, const char *what)
{
    if (devices_none_line_ != 0) {
        item.fail("contradicts 'devices none' on line " + std::to_string(devices_none_line_));
        return nullptr;
    }
    if (devices_.empty()) {
        // Only the first early item is kept, as it is the one parse_devices and parse_device name
        // in their messages.
        if (early_item_line_ == 0) {
            early_item_line_ = item.item().line;
            early_item_ = what;
        }
        return &default_device_;
    }
    return &devices_.back();
}

// `interface B` (C, D): the device-level items after it describe that
// interface of the last device, on a kind that has one.
bool device_items::parse_interface(item_reader &item)
{
    device_state *device = current(item, "interface");
    if (device == nullptr) {
        return false;
    }
    const std::vector<token> &tokens = item.tokens();
    const char *const expected = "expected 'B', 'C' or 'D'";
    if (tokens.size() != 2) {
        return item.fail(tokens.size() > 2 ? "unexpected " + item_reader::quote(tokens[2].text) : expected);
    }
    const std::string &letter = tokens[1].text;
    if (letter != "B" && letter != "C" && letter != "D") {
        return item.fail(std::string(expected) + ", not " + item_reader::quote(letter));
    }
    const chip_kind_row &kind = chip_kind_facts(device->config.identity.kind);
    // B gives 1, C 2 and D 3; A is 0 and needs no `interface`. On a kind with two interfaces, C
    // gives 2 >= 2 and fails. The test must come before interface_line is indexed.
    const auto interface = static_cast<std::size_t>(letter[0] - 'A');
    if (interface >= kind.interface_count) {
        return item.fail(std::string("an ") + kind.name + " has no interface " + letter);
    }
    unsigned &line = device->interface_line[interface];
    if (line != 0) {
        return item.fail("given twice for the device (line " + std::to_string(line) + ")");
    }
    line = item.item().line;
    // Holds until the next `interface`; a new `device` starts again at 0. Since a letter is taken
    // once per device and A not at all, the items for one interface must stand together.
    device->on = interface;
    return true;
}

// A blank EEPROM leaves the device its kind's built-in strings and no
// serial number.
bool parse_eeprom(item_reader &item, device_items &devices)
{
    device_state *device = devices.current(item, "eeprom");
    if (device == nullptr) {
        return false;
    }
    const std::vector<token> &tokens = item.tokens();
    if (tokens.size() != 2 || tokens[1].text != "blank") {
        return item.fail(tokens.size() > 2 ? "unexpected " + item_reader::quote(tokens[2].text) : "expected 'blank'");
    }
    if (device->eeprom_line != 0) {
        return item.fail("given twice for the device (line " + std::to_string(device->eeprom_line) + ")");
    }
    ftdi_identity &identity = device->config.identity;
    if (identity.kind == chip_kind::ft232r) {
        return item.fail("an ft232r's EEPROM is inside the chip, programmed at the factory, never blank");
    }
    if (device->strings_written) {
        return item.fail("contradicts " + item_reader::quote(device->config.item) +
                         ": a blank EEPROM holds no strings");
    }
    device->eeprom_line = item.item().line;
    identity.blank_eeprom = true;
    // For a `device` item, this removes the serial parse_device derived; a given `serial=` was
    // refused above.
    identity.serial.clear();
    return true;
}

// Copies out the configs alone; the line numbers and flags of device_state serve parsing only.
std::vector<device_config> device_items::result() const
{
    if (devices_none_line_ != 0) {
        return {};
    }
    if (devices_.empty()) {
        // A scenario with no `device` still has one device, with whatever the early items did to
        // it.
        return {default_device_.config};
    }
    std::vector<device_config> devices;
    for (const device_state &device : devices_) {
        devices.push_back(device.config);
    }
    return devices;
}

} // namespace emu
