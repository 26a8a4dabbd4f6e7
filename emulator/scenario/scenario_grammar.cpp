// The scenario grammar: each item's words and keys, what they may be given
// with, and what they make of the scenario (the grammar is in scenario.h).
#include "scenario.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>

#include "d2xx_functions.h"
#include "scenario_tokens.h"

namespace emu {

namespace {

// The driver calls a fault may name: the FT_* functions of the D2XX face.
bool is_driver_call(const std::string &name)
{
    for (const char *call : d2xx_functions::names) {
        if (name == call) {
            return true;
        }
    }
    return false;
}

// Where each device-level item went, to tell apart "before the first
// device" and "after devices none".
struct chain_state {
    bool taps_given = false;
    unsigned target_line = 0;
    bool target_none = false;
    unsigned target_none_line = 0;
    unsigned first_tap_line = 0;
};

// A device being described, and which of its interfaces the device-level
// items go to (A until an `interface` item names another).
struct device_state {
    device_config config;
    chain_state chains[max_interfaces];
    unsigned interface_line[max_interfaces] = {};        // where `interface X` named each
    std::size_t on = 0;                                  // the interface the items go to, from 0 for A
    std::map<std::uint8_t, unsigned> string_fault_lines; // by string index: the line of its fault

    chain_state &chain() { return chains[on]; }
    // The chain of B, C or D, when the items go to one of them.
    chain_config &later() { return config.later_interfaces.at(on - 1); }
    std::vector<tap_config> &taps() { return on == 0 ? config.taps : later().taps; }
    target_wiring &wiring() { return on == 0 ? config.wiring : later().wiring; }
    std::vector<reply_fault> &reply_faults() { return on == 0 ? config.reply_faults : later().reply_faults; }
};

class scenario_parser {
  public:
    explicit scenario_parser(scenario &out) : out_(out) {}

    bool parse(const std::string &text, std::string &error)
    {
        std::vector<item_text> items;
        if (!split_items(text, items, error)) {
            return false;
        }
        for (const item_text &item : items) {
            item_ = &item;
            tokens_ = split_tokens(item.text);
            if (!escapes_well_formed() || !parse_item() || !words_are_the_vocabulary()) {
                error = "line " + std::to_string(item.line) + ": item '" + item.text + "': " + message_;
                return false;
            }
        }
        finish();
        return true;
    }

  private:
    bool fail(const std::string &message)
    {
        message_ = message;
        return false;
    }
    static std::string quote(const std::string &text) { return "'" + text + "'"; }

    // \xHH needs its two hex digits: anything else would be taken as text.
    bool escapes_well_formed()
    {
        for (const token &t : tokens_) {
            if (!t.bad_escape.empty()) {
                return fail("malformed escape " + quote(t.bad_escape) + " in " + quote(t.text) +
                            " (\\x takes two hex digits)");
            }
        }
        return true;
    }

    // Whether `word` is one of the words `item` takes.
    static bool in_vocabulary(const std::string &item, const std::string &word)
    {
        for (const scenario_item_words &entry : scenario_vocabulary()) {
            if (item == entry.item) {
                return std::find_if(entry.words.begin(), entry.words.end(),
                                    [&](const char *listed) { return word == listed; }) != entry.words.end();
            }
        }
        return false;
    }

    // What the item took is all in the vocabulary; a word it took beyond
    // that is a fault of the parser, which would leave it undocumented.
    bool words_are_the_vocabulary()
    {
        const std::string &item = tokens_[0].text;
        for (std::size_t at = 1; at < tokens_.size(); ++at) {
            if (!in_vocabulary(item, tokens_[at].key)) {
                return fail("the parser took " + quote(tokens_[at].key) + ", a word its vocabulary does not list");
            }
        }
        return true;
    }

    bool parse_item()
    {
        const std::string &word = tokens_[0].text;
        if (word == "devices") {
            return parse_devices();
        }
        if (word == "device") {
            return parse_device();
        }
        if (word == "interface") {
            return parse_interface();
        }
        if (word == "tap") {
            return parse_tap();
        }
        if (word == "target") {
            return parse_target();
        }
        if (word == "fault") {
            return parse_fault();
        }
        if (word == "clock") {
            return parse_clock();
        }
        if (word == "bus") {
            return parse_bus();
        }
        return fail("unknown item " + quote(word));
    }

    // The single word after the item's name, one of two.
    bool one_word(const char *first, const char *second, std::string &out)
    {
        const std::string expected = std::string("expected '") + first + "' or '" + second + "'";
        if (tokens_.size() < 2) {
            return fail(expected);
        }
        if (tokens_.size() > 2) {
            return fail("unexpected " + quote(tokens_[2].text));
        }
        out = tokens_[1].text;
        if (out != first && out != second) {
            return fail(expected + ", not " + quote(out));
        }
        return true;
    }

    bool parse_devices()
    {
        if (tokens_.size() != 2 || tokens_[1].text != "none") {
            return fail(tokens_.size() > 2 ? "unexpected " + quote(tokens_[2].text) : "expected 'none'");
        }
        if (devices_none_line_ != 0) {
            return fail("given twice (line " + std::to_string(devices_none_line_) + ")");
        }
        if (first_device_line_ != 0) {
            return fail("contradicts 'device' on line " + std::to_string(first_device_line_));
        }
        if (early_item_line_ != 0) {
            return fail("contradicts " + quote(early_item_) + " on line " + std::to_string(early_item_line_));
        }
        devices_none_line_ = item_->line;
        return true;
    }

    bool parse_device()
    {
        if (devices_none_line_ != 0) {
            return fail("contradicts 'devices none' on line " + std::to_string(devices_none_line_));
        }
        if (early_item_line_ != 0) {
            return fail(quote(early_item_) + " on line " + std::to_string(early_item_line_) +
                        " comes before the first 'device'");
        }
        if (first_device_line_ == 0) {
            first_device_line_ = item_->line;
        }
        // The kind comes first: the strings and IDs default to its own.
        const chip_kind_row *kind = &chip_kind_facts(chip_kind::ft232h);
        bool chip = false, speed = false;
        std::string speed_text;
        usb_speed speed_value = usb_speed::high;
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const token &t = tokens_[i];
            if (t.key == "chip") {
                if (!check_value(t, chip)) {
                    return false;
                }
                kind = chip_kind_named(t.value);
                if (kind == nullptr) {
                    return fail("expected chip=" + chip_kind_names() + ", not " + quote(t.text));
                }
            } else if (t.key == "speed") {
                if (!check_value(t, speed)) {
                    return false;
                }
                if (t.value != "high" && t.value != "full") {
                    return fail("expected speed=high|full, not " + quote(t.text));
                }
                speed_text = t.text;
                speed_value = t.value == "high" ? usb_speed::high : usb_speed::full;
            }
        }
        device_state device;
        device.config.identity = factory_identity(kind->kind);
        if (speed) {
            if (speed_value == usb_speed::high && !kind->high_speed) {
                return fail(quote(speed_text) + ": an " + kind->name + " runs at full speed only");
            }
            device.config.identity.speed = speed_value;
        }
        // Locations count interfaces from 0x11, as D2XX lists them: an
        // FT2232H's B takes the one after A's (an FT4232H's B, C and D the
        // three after), the next device the one after.
        unsigned of_kind = 1;
        std::uint32_t next_location = 0x11;
        for (const device_state &earlier : devices_) {
            of_kind += earlier.config.identity.kind == kind->kind ? 1 : 0;
            next_location += static_cast<std::uint32_t>(chip_kind_facts(earlier.config.identity.kind).interface_count);
        }
        device.config.identity.serial = kind->serial_prefix + std::to_string(of_kind);
        device.config.identity.location = next_location;
        bool description = false, serial = false, location = false;
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const token &t = tokens_[i];
            if (t.key == "chip" || t.key == "speed") {
                continue;
            }
            if (t.key == "description" || t.key == "serial") {
                bool &seen = t.key == "description" ? description : serial;
                if (!check_value(t, seen)) {
                    return false;
                }
                (t.key == "description" ? device.config.identity.description : device.config.identity.serial) = t.value;
            } else if (t.key == "location") {
                if (!number_value(t, location, device.config.identity.location, false)) {
                    return false;
                }
                device.config.location_given = true;
            } else {
                return fail("unknown key " + quote(t.text));
            }
        }
        device.config.item = item_->text;
        devices_.push_back(device);
        return true;
    }

    // A device-level item describes the last `device`, or the one default
    // device when there is none.
    device_state *current_device(const char *what)
    {
        if (devices_none_line_ != 0) {
            fail("contradicts 'devices none' on line " + std::to_string(devices_none_line_));
            return nullptr;
        }
        if (devices_.empty()) {
            if (early_item_line_ == 0) {
                early_item_line_ = item_->line;
                early_item_ = what;
            }
            return &default_device_;
        }
        return &devices_.back();
    }

    // `interface B` (C, D): the device-level items after it describe that
    // interface of the last device, on a kind that has one.
    bool parse_interface()
    {
        device_state *device = current_device("interface");
        if (device == nullptr) {
            return false;
        }
        const char *const expected = "expected 'B', 'C' or 'D'";
        if (tokens_.size() != 2) {
            return fail(tokens_.size() > 2 ? "unexpected " + quote(tokens_[2].text) : expected);
        }
        const std::string &letter = tokens_[1].text;
        if (letter != "B" && letter != "C" && letter != "D") {
            return fail(std::string(expected) + ", not " + quote(letter));
        }
        const chip_kind_row &kind = chip_kind_facts(device->config.identity.kind);
        const auto interface = static_cast<std::size_t>(letter[0] - 'A');
        if (interface >= kind.interface_count) {
            return fail(std::string("an ") + kind.name + " has no interface " + letter);
        }
        unsigned &line = device->interface_line[interface];
        if (line != 0) {
            return fail("given twice for the device (line " + std::to_string(line) + ")");
        }
        line = item_->line;
        device->on = interface;
        return true;
    }

    bool parse_tap()
    {
        device_state *device = current_device("tap");
        if (device == nullptr) {
            return false;
        }
        if (device->chain().target_none) {
            return fail("contradicts 'target none' on line " + std::to_string(device->chain().target_none_line));
        }
        tap_config tap;
        bool idcode = false, irlen = false, op = false, no_idcode = false;
        std::string idcode_text, op_text;
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const token &t = tokens_[i];
            if (t.key == "idcode") {
                if (!number_value(t, idcode, tap.idcode, false)) {
                    return false;
                }
                idcode_text = t.text;
            } else if (t.key == "irlen") {
                std::uint32_t length = 0;
                if (!number_value(t, irlen, length, false)) {
                    return false;
                }
                if (length < 2 || length > 32) {
                    return fail("IR length outside 2..32 " + quote(t.text));
                }
                tap.ir_length = length;
            } else if (t.key == "idcode-op") {
                if (!number_value(t, op, tap.idcode_instruction, false)) {
                    return false;
                }
                op_text = t.text;
            } else if (t.key == "no-idcode") {
                if (!flag(t, no_idcode)) {
                    return false;
                }
                tap.has_idcode = false;
            } else {
                return fail("unknown key " + quote(t.text));
            }
        }
        if (no_idcode && idcode) {
            return fail("'no-idcode' contradicts " + quote(idcode_text));
        }
        if (no_idcode && op) {
            return fail("'no-idcode' contradicts " + quote(op_text));
        }
        const std::uint32_t all_ones =
            tap.ir_length == 32 ? 0xFFFFFFFFu : static_cast<std::uint32_t>((1ull << tap.ir_length) - 1);
        if (tap.has_idcode && tap.idcode_instruction > all_ones) {
            return fail("IDCODE opcode does not fit in " + std::to_string(tap.ir_length) + " bits");
        }
        if (tap.has_idcode && tap.idcode_instruction == all_ones) {
            return fail("IDCODE opcode is the BYPASS opcode (all ones)");
        }
        if (!device->chain().taps_given) {
            device->taps().clear();
            device->chain().taps_given = true;
            device->chain().first_tap_line = item_->line;
        }
        device->taps().push_back(tap);
        return true;
    }

    bool parse_target()
    {
        device_state *device = current_device("target");
        if (device == nullptr) {
            return false;
        }
        std::string word;
        if (!one_word("none", "tdo-low", word)) {
            return false;
        }
        if (device->chain().target_line != 0) {
            return fail("a second 'target' for the device (line " + std::to_string(device->chain().target_line) + ")");
        }
        device->chain().target_line = item_->line;
        if (word == "none") {
            if (device->chain().taps_given) {
                return fail("contradicts 'tap' on line " + std::to_string(device->chain().first_tap_line));
            }
            device->chain().target_none = true;
            device->chain().target_none_line = item_->line;
            device->taps().clear();
        } else {
            device->wiring() = target_wiring::tdo_stuck_low;
        }
        return true;
    }

    bool parse_clock()
    {
        std::string word;
        if (!one_word("real", "virtual", word)) {
            return false;
        }
        if (clock_line_ != 0) {
            return fail("given twice (line " + std::to_string(clock_line_) + ")");
        }
        clock_line_ = item_->line;
        out_.time = word == "real" ? clock_kind::real : clock_kind::virtual_time;
        out_.clock_item = item_->text;
        return true;
    }

    bool parse_bus()
    {
        if (bus_line_ != 0) {
            return fail("given twice (line " + std::to_string(bus_line_) + ")");
        }
        bus_line_ = item_->line;
        if (tokens_.size() == 2 && tokens_[1].text == "off") {
            out_.bus = bus_model{};
            return true;
        }
        out_.bus.on = true;
        out_.bus.item = item_->text;
        bool transfer = false;
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const token &t = tokens_[i];
            if (t.key != "transfer_us") {
                return fail("unknown key " + quote(t.text));
            }
            if (!number_value(t, transfer, out_.bus.transfer_us, false)) {
                return false;
            }
            if (out_.bus.transfer_us > max_transfer_us) {
                return fail("more than " + std::to_string(max_transfer_us) + " us " + quote(t.text));
            }
        }
        return true;
    }

    bool parse_fault()
    {
        // The selector decides which keys may follow.
        const token *selector = nullptr;
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const std::string &key = tokens_[i].key;
            if (key == "call" || key == "at" || key == "gone" || key == "reply" || key == "string") {
                if (selector != nullptr) {
                    return fail(quote(tokens_[i].text) + " contradicts " + quote(selector->text));
                }
                selector = &tokens_[i];
            }
        }
        if (selector == nullptr) {
            return fail("a fault needs call=, at=, gone=, reply= or string=");
        }
        if (selector->key == "reply") {
            return parse_reply_fault();
        }
        if (selector->key == "gone") {
            return parse_gone_fault();
        }
        if (selector->key == "string") {
            return parse_string_fault();
        }
        return parse_call_fault(*selector);
    }

    bool parse_call_fault(const token &selector)
    {
        call_fault fault;
        const bool by_name = selector.key == "call";
        bool seen_selector = false, seen_n = false, seen_status = false, seen_short = false, seen_nowrite = false,
             seen_unterminated = false;
        std::string short_text;
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const token &t = tokens_[i];
            if (t.key == "call") {
                if (!check_value(t, seen_selector)) {
                    return false;
                }
                if (!is_driver_call(t.value)) {
                    return fail("unknown driver call " + quote(t.text));
                }
                fault.call = t.value;
            } else if (t.key == "at") {
                if (!counter_value(t, seen_selector, fault.at)) {
                    return false;
                }
            } else if (t.key == "n" && by_name) {
                if (!counter_value(t, seen_n, fault.occurrence)) {
                    return false;
                }
            } else if (t.key == "status") {
                if (!number_value(t, seen_status, fault.status, true)) {
                    return false;
                }
            } else if (t.key == "short") {
                if (!number_value(t, seen_short, fault.written, false)) {
                    return false;
                }
                fault.short_write = true;
                short_text = t.text;
            } else if (t.key == "nowrite") {
                if (!flag(t, seen_nowrite)) {
                    return false;
                }
                fault.no_write = true;
            } else if (t.key == "unterminated" && by_name) {
                if (!flag(t, seen_unterminated)) {
                    return false;
                }
                fault.unterminated = true;
            } else {
                return fail(in_vocabulary("fault", t.key) ? quote(t.text) + " does not go with " + selector.key + "="
                                                          : "unknown key " + quote(t.text));
            }
        }
        if (by_name && fault.short_write && fault.call != "FT_Write") {
            return fail(quote(short_text) + " applies to FT_Write only");
        }
        if (fault.short_write && fault.no_write) {
            return fail("'nowrite' contradicts " + quote(short_text));
        }
        if (fault.unterminated && fault.call != "FT_GetDeviceInfoDetail") {
            return fail("'unterminated' applies to FT_GetDeviceInfoDetail only");
        }
        if (fault.unterminated && fault.no_write) {
            return fail("'nowrite' contradicts 'unterminated'");
        }
        if (!by_name && !seen_status) {
            return fail("at= needs status=");
        }
        if (!seen_status && !fault.short_write && !fault.no_write && !fault.unterminated) {
            return fail("fault without an effect");
        }
        fault.item = item_->text;
        out_.call_faults.push_back(fault);
        return true;
    }

    bool parse_gone_fault()
    {
        bool seen_gone = false, seen_status = false;
        std::uint32_t from = 0, status = 4;
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const token &t = tokens_[i];
            if (t.key == "gone") {
                if (!counter_value(t, seen_gone, from)) {
                    return false;
                }
            } else if (t.key == "status") {
                if (!number_value(t, seen_status, status, true)) {
                    return false;
                }
            } else {
                return fail(in_vocabulary("fault", t.key) ? quote(t.text) + " does not go with gone="
                                                          : "unknown key " + quote(t.text));
            }
        }
        if (gone_line_ != 0) {
            return fail("the devices are already gone from line " + std::to_string(gone_line_));
        }
        gone_line_ = item_->line;
        out_.gone_from_call = from;
        out_.gone_status = status;
        out_.gone_item = item_->text;
        return true;
    }

    bool parse_string_fault()
    {
        device_state *device = current_device("fault string");
        if (device == nullptr) {
            return false;
        }
        string_length_fault fault;
        bool seen_string = false, seen_length = false;
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const token &t = tokens_[i];
            std::uint32_t value = 0;
            if (t.key == "string" || t.key == "length") {
                if (!number_value(t, t.key == "string" ? seen_string : seen_length, value, false)) {
                    return false;
                }
                if (value > 0xFF) {
                    return fail("not a byte " + quote(t.text));
                }
                (t.key == "string" ? fault.index : fault.length) = static_cast<std::uint8_t>(value);
            } else if (t.key == "units") {
                if (!parse_units(t, fault)) {
                    return false;
                }
            } else {
                return fail(in_vocabulary("fault", t.key) ? quote(t.text) + " does not go with string="
                                                          : "unknown key " + quote(t.text));
            }
        }
        fault.has_length = seen_length;
        if (!seen_length && !fault.has_units) {
            return fail("fault without an effect");
        }
        // A descriptor is sent with one bLength: of two faults on it, one
        // would never be seen.
        const auto earlier = device->string_fault_lines.find(fault.index);
        if (earlier != device->string_fault_lines.end()) {
            return fail("a second fault on string " + std::to_string(fault.index) + " for the device (line " +
                        std::to_string(earlier->second) + ")");
        }
        device->string_fault_lines.emplace(fault.index, item_->line);
        fault.item = item_->text;
        device->config.identity.string_faults.push_back(fault);
        return true;
    }

    bool parse_reply_fault()
    {
        device_state *device = current_device("fault reply");
        if (device == nullptr) {
            return false;
        }
        reply_fault fault;
        bool seen_reply = false, seen_effect = false;
        std::string effect_text;
        auto effect = [&](const token &t) {
            if (seen_effect) {
                return fail(quote(t.text) + " contradicts " + quote(effect_text));
            }
            seen_effect = true;
            effect_text = t.text;
            return true;
        };
        for (std::size_t i = 1; i < tokens_.size(); ++i) {
            const token &t = tokens_[i];
            bool unused = false;
            if (t.key == "reply") {
                if (!counter_value(t, seen_reply, fault.reply)) {
                    return false;
                }
            } else if (t.key == "withhold") {
                if (!effect(t) || !flag(t, unused)) {
                    return false;
                }
                fault.what = reply_fault::kind::withhold;
            } else if (t.key == "cut") {
                if (!effect(t) || !number_value(t, unused, fault.count, false)) {
                    return false;
                }
                fault.what = reply_fault::kind::cut;
            } else if (t.key == "pieces") {
                if (!effect(t) || !counter_value(t, unused, fault.count)) {
                    return false;
                }
                fault.what = reply_fault::kind::pieces;
            } else if (t.key == "corrupt") {
                if (!effect(t) || !parse_corrupt(t, fault)) {
                    return false;
                }
                fault.what = reply_fault::kind::corrupt;
            } else if (t.key == "extra") {
                if (!effect(t) || !parse_extra(t, fault)) {
                    return false;
                }
                fault.what = reply_fault::kind::extra;
            } else {
                return fail(in_vocabulary("fault", t.key) ? quote(t.text) + " does not go with reply="
                                                          : "unknown key " + quote(t.text));
            }
        }
        if (!seen_effect) {
            return fail("fault without an effect");
        }
        fault.item = item_->text;
        device->reply_faults().push_back(fault);
        return true;
    }

    bool parse_corrupt(const token &t, reply_fault &fault)
    {
        if (!t.has_value || t.value.empty()) {
            return fail("missing value " + quote(t.text));
        }
        const std::size_t colon = t.value.find(':');
        std::uint32_t index = 0, value = 0;
        if (colon == std::string::npos || !parse_number(t.value.substr(0, colon), index, false) ||
            !parse_number(t.value.substr(colon + 1), value, false)) {
            return fail("expected index:byte " + quote(t.text));
        }
        if (value > 0xFF) {
            return fail("not a byte " + quote(t.text));
        }
        fault.index = index;
        fault.value = static_cast<std::uint8_t>(value);
        return true;
    }

    // A value that is a list of numbers, comma-separated, each at most
    // `largest` (`what` names what each must be).
    bool number_list(const token &t, std::uint32_t largest, const char *what, std::vector<std::uint32_t> &out)
    {
        if (!t.has_value || t.value.empty()) {
            return fail("missing value " + quote(t.text));
        }
        std::stringstream list(t.value);
        std::string part;
        while (std::getline(list, part, ',')) {
            std::uint32_t value = 0;
            if (!parse_number(part, value, false)) {
                return fail("bad number " + quote(t.text));
            }
            if (value > largest) {
                return fail(std::string("not ") + what + " " + quote(t.text));
            }
            out.push_back(value);
        }
        if (t.value.back() == ',') {
            return fail("bad number " + quote(t.text));
        }
        return true;
    }

    // units=U[,U...]: a string descriptor's UTF-16 units, at most the 126
    // its one-byte length holds.
    bool parse_units(const token &t, string_length_fault &fault)
    {
        if (fault.has_units) {
            return fail("repeated key " + quote(t.text));
        }
        std::vector<std::uint32_t> units;
        if (!number_list(t, 0xFFFF, "a UTF-16 unit", units)) {
            return false;
        }
        if (units.size() > max_string_units) {
            return fail("more than " + std::to_string(max_string_units) + " units " + quote(t.text));
        }
        fault.units.assign(units.begin(), units.end());
        fault.has_units = true;
        return true;
    }

    bool parse_extra(const token &t, reply_fault &fault)
    {
        std::vector<std::uint32_t> bytes;
        if (!number_list(t, 0xFF, "a byte", bytes)) {
            return false;
        }
        fault.bytes.assign(bytes.begin(), bytes.end());
        return true;
    }

    // key=value with a value (quoted values may be empty), given once.
    bool check_value(const token &t, bool &seen)
    {
        if (seen) {
            return fail("repeated key " + quote(t.text));
        }
        seen = true;
        if (!t.has_value || (t.value.empty() && !t.quoted)) {
            return fail("missing value " + quote(t.text));
        }
        return true;
    }

    bool number_value(const token &t, bool &seen, std::uint32_t &out, bool signed_ok)
    {
        if (!check_value(t, seen)) {
            return false;
        }
        if (!parse_number(t.value, out, signed_ok)) {
            return fail("bad number " + quote(t.text));
        }
        return true;
    }

    // A count from 1: occurrences, call and reply numbers, pieces.
    bool counter_value(const token &t, bool &seen, unsigned &out)
    {
        std::uint32_t value = 0;
        if (!number_value(t, seen, value, false)) {
            return false;
        }
        if (value == 0) {
            return fail("counts from 1 " + quote(t.text));
        }
        out = value;
        return true;
    }

    bool flag(const token &t, bool &seen)
    {
        if (seen) {
            return fail("repeated key " + quote(t.text));
        }
        seen = true;
        if (t.has_value) {
            return fail("takes no value " + quote(t.text));
        }
        return true;
    }

    void finish()
    {
        if (devices_none_line_ != 0) {
            out_.devices.clear();
        } else if (devices_.empty()) {
            out_.devices.assign(1, default_device_.config);
        } else {
            out_.devices.clear();
            for (const device_state &device : devices_) {
                out_.devices.push_back(device.config);
            }
        }
    }

    scenario &out_;
    const item_text *item_ = nullptr;
    std::vector<token> tokens_;
    std::string message_;
    device_state default_device_;
    std::vector<device_state> devices_;
    unsigned devices_none_line_ = 0;
    unsigned first_device_line_ = 0;
    unsigned early_item_line_ = 0; // first device-level item before any `device`
    std::string early_item_;
    unsigned clock_line_ = 0;
    unsigned bus_line_ = 0;
    // A second per transfer is no bus any more: a typing slip.
    static constexpr std::uint32_t max_transfer_us = 1000000;
    unsigned gone_line_ = 0;
};

} // namespace

bool parse_scenario(const std::string &text, scenario &out, std::string &error)
{
    out = scenario();
    scenario_parser parser(out);
    return parser.parse(text, error);
}

const std::vector<scenario_item_words> &scenario_vocabulary()
{
    static const std::vector<scenario_item_words> words = {
        {"devices", {"none"}},
        {"device", {"chip", "speed", "description", "serial", "location"}},
        {"interface", {"B", "C", "D"}},
        {"tap", {"idcode", "irlen", "idcode-op", "no-idcode"}},
        {"target", {"none", "tdo-low"}},
        {"fault",
         {"call", "n", "status", "short", "nowrite", "unterminated", "at", "gone", "reply", "withhold", "cut", "pieces",
          "corrupt", "extra", "string", "length", "units"}},
        {"clock", {"real", "virtual"}},
        {"bus", {"transfer_us", "off"}},
    };
    return words;
}

} // namespace emu
