// The faults: a driver call's (`call=`, `at=`), the devices' going
// (`gone=`), a string descriptor's (`string=`) and a reply's (`reply=`).
#include "item_parsers.h"

#include <sstream>

#include "d2xx_functions.h"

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

// A key the selector does not take: another fault's, or none at all.
bool not_with(item_reader &item, const token &t, const std::string &selector)
{
    // Two messages for two mistakes: a word `fault` knows under another selector, or one it does
    // not know at all.
    return item.fail(in_vocabulary("fault", t.key) ? item_reader::quote(t.text) + " does not go with " + selector + "="
                                                   : "unknown key " + item_reader::quote(t.text));
}

// The keys of a driver call's fault, selected by name or by place.
bool read_call_fault(item_reader &item, const token &selector, call_fault &fault, bool &seen_status,
                     std::string &short_text)
{
    // `n` and `unterminated` are taken only with `call=`; with `at=` they fall through to
    // not_with.
    const bool by_name = selector.key == "call";
    // `call` and `at` share one flag because fault_items::parse has already refused a second
    // selector, even the same key twice.
    bool seen_selector = false, seen_n = false, seen_short = false, seen_nowrite = false, seen_unterminated = false;
    const std::vector<token> &tokens = item.tokens();
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const token &t = tokens[i];
        bool taken = false;
        if (t.key == "call") {
            taken = item.check_value(t, seen_selector) &&
                    (is_driver_call(t.value) || item.fail("unknown driver call " + item_reader::quote(t.text)));
            // Set even when the test above failed: the false return makes parse_call_fault drop
            // the whole fault, so half-filled fields are never stored. The same holds for the
            // effect flags further down.
            fault.call = t.value;
        } else if (t.key == "at") {
            taken = item.counter_value(t, seen_selector, fault.at);
        } else if (t.key == "n" && by_name) {
            taken = item.counter_value(t, seen_n, fault.occurrence);
        } else if (t.key == "status") {
            taken = item.number_value(t, seen_status, fault.status, true);
        } else if (t.key == "short") {
            taken = item.number_value(t, seen_short, fault.written, false);
            fault.short_write = true;
            short_text = t.text;
        } else if (t.key == "nowrite") {
            taken = item.flag(t, seen_nowrite);
            fault.no_write = true;
        } else if (t.key == "unterminated" && by_name) {
            taken = item.flag(t, seen_unterminated);
            fault.unterminated = true;
        } else {
            return not_with(item, t, selector.key);
        }
        if (!taken) {
            return false;
        }
    }
    return true;
}

bool parse_call_fault(item_reader &item, const token &selector, scenario &out)
{
    call_fault fault;
    const bool by_name = selector.key == "call";
    bool seen_status = false;
    std::string short_text;
    if (!read_call_fault(item, selector, fault, seen_status, short_text)) {
        return false;
    }
    // With `at=` the function at that place is not known while parsing, so `short=` can be held to
    // FT_Write only when the call is selected by name.
    if (by_name && fault.short_write && fault.call != "FT_Write") {
        return item.fail(item_reader::quote(short_text) + " applies to FT_Write only");
    }
    if (fault.short_write && fault.no_write) {
        return item.fail("'nowrite' contradicts " + item_reader::quote(short_text));
    }
    // read_call_fault takes `unterminated` with `call=` alone, so there is a function name to
    // compare whenever the flag is set.
    if (fault.unterminated && fault.call != "FT_GetDeviceInfoDetail") {
        return item.fail("'unterminated' applies to FT_GetDeviceInfoDetail only");
    }
    if (fault.unterminated && fault.no_write) {
        return item.fail("'nowrite' contradicts 'unterminated'");
    }
    // Holds even with another effect: `at=5 nowrite` fails for want of `status=`.
    if (!by_name && !seen_status) {
        return item.fail("at= needs status=");
    }
    // Only a `call=` fault can get here without a status. `call=FT_Write n=2` selects a call but
    // changes nothing about it, so it fails.
    if (!seen_status && !fault.short_write && !fault.no_write && !fault.unterminated) {
        return item.fail("fault without an effect");
    }
    fault.item = item.item().text;
    out.call_faults.push_back(fault);
    return true;
}

bool parse_string_fault(item_reader &item, device_items &devices)
{
    // A string fault is the whole device's: it goes into config.identity, whichever interface is
    // current.
    device_state *device = devices.current(item, "fault string");
    if (device == nullptr) {
        return false;
    }
    string_length_fault fault;
    bool seen_string = false, seen_length = false;
    const std::vector<token> &tokens = item.tokens();
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const token &t = tokens[i];
        std::uint32_t value = 0;
        // Other keys leave here, so the choices below need only tell `string` from `length`.
        if (t.key != "string" && t.key != "length") {
            return not_with(item, t, "string");
        }
        if (!item.number_value(t, t.key == "string" ? seen_string : seen_length, value, false)) {
            return false;
        }
        // Tested at full width, before the cast: 256 would otherwise wrap to 0 and stand for
        // another index or length.
        if (value > 0xFF) {
            return item.fail("not a byte " + item_reader::quote(t.text));
        }
        (t.key == "string" ? fault.index : fault.length) = static_cast<std::uint8_t>(value);
    }
    // `string=` needs no such test, since fault_items::parse comes here only when that key is
    // present. A length of 0 counts as an effect.
    if (!seen_length) {
        return item.fail("fault without an effect");
    }
    // A descriptor is sent with one bLength: of two faults on it, one
    // would never be seen.
    const auto earlier = device->string_fault_lines.find(fault.index);
    if (earlier != device->string_fault_lines.end()) {
        return item.fail("a second fault on string " + std::to_string(fault.index) + " for the device (line " +
                         std::to_string(earlier->second) + ")");
    }
    // Recorded per device, so the same index may carry a fault on another device.
    device->string_fault_lines.emplace(fault.index, item.item().line);
    fault.item = item.item().text;
    device->config.identity.string_faults.push_back(fault);
    return true;
}

bool parse_corrupt(item_reader &item, const token &t, reply_fault &fault)
{
    // Stricter than check_value, which lets a quoted empty value through.
    if (!t.has_value || t.value.empty()) {
        return item.fail("missing value " + item_reader::quote(t.text));
    }
    const std::size_t colon = t.value.find(':');
    std::uint32_t index = 0, value = 0;
    // The missing colon must be tested first: npos as a length and npos + 1 = 0 as a start would
    // both give the whole text, and `7` would pass as `7:7`.
    if (colon == std::string::npos || !parse_number(t.value.substr(0, colon), index, false) ||
        !parse_number(t.value.substr(colon + 1), value, false)) {
        return item.fail("expected index:byte " + item_reader::quote(t.text));
    }
    // `3:255` gives index 3 and value 255; `3:256` fails. The index is not measured against any
    // reply here.
    if (value > 0xFF) {
        return item.fail("not a byte " + item_reader::quote(t.text));
    }
    fault.index = index;
    fault.value = static_cast<std::uint8_t>(value);
    return true;
}

bool parse_extra(item_reader &item, const token &t, reply_fault &fault)
{
    if (!t.has_value || t.value.empty()) {
        return item.fail("missing value " + item_reader::quote(t.text));
    }
    std::stringstream list(t.value);
    std::string part;
    // getline gives no empty last part after a trailing comma: `1,2,` yields 1 and 2 and then
    // stops. The test of the last character below catches it.
    while (std::getline(list, part, ',')) {
        std::uint32_t value = 0;
        if (!parse_number(part, value, false)) {
            return item.fail("bad number " + item_reader::quote(t.text));
        }
        if (value > 0xFF) {
            return item.fail("not a byte " + item_reader::quote(t.text));
        }
        fault.bytes.push_back(static_cast<std::uint8_t>(value));
    }
    if (t.value.back() == ',') {
        return item.fail("bad number " + item_reader::quote(t.text));
    }
    return true;
}

// One effect key of a reply's fault, after the first effect was taken.
bool reply_effect(item_reader &item, const token &t, reply_fault &fault)
{
    // parse_reply_fault admits one effect key, so none can repeat; the flag is there because
    // item_reader's methods need one.
    bool unused = false;
    if (t.key == "withhold") {
        fault.what = reply_fault::kind::withhold;
        return item.flag(t, unused);
    }
    // `cut=0` is accepted, while `pieces=0` fails in counter_value, which counts from 1.
    if (t.key == "cut") {
        fault.what = reply_fault::kind::cut;
        return item.number_value(t, unused, fault.count, false);
    }
    if (t.key == "pieces") {
        fault.what = reply_fault::kind::pieces;
        return item.counter_value(t, unused, fault.count);
    }
    if (t.key == "corrupt") {
        fault.what = reply_fault::kind::corrupt;
        return parse_corrupt(item, t, fault);
    }
    // The caller lets through five keys and four are handled above, so `extra` is what remains.
    fault.what = reply_fault::kind::extra;
    return parse_extra(item, t, fault);
}

bool parse_reply_fault(item_reader &item, device_items &devices)
{
    device_state *device = devices.current(item, "fault reply");
    if (device == nullptr) {
        return false;
    }
    reply_fault fault;
    bool seen_reply = false;
    const token *effect = nullptr;
    const std::vector<token> &tokens = item.tokens();
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const token &t = tokens[i];
        if (t.key == "reply") {
            if (!item.counter_value(t, seen_reply, fault.reply)) {
                return false;
            }
            continue;
        }
        if (t.key != "withhold" && t.key != "cut" && t.key != "pieces" && t.key != "corrupt" && t.key != "extra") {
            return not_with(item, t, "reply");
        }
        // Also catches the same effect twice, so `cut=1 cut=2` is reported as a contradiction, not
        // as a repeated key.
        if (effect != nullptr) {
            return item.fail(item_reader::quote(t.text) + " contradicts " + item_reader::quote(effect->text));
        }
        effect = &t;
        if (!reply_effect(item, t, fault)) {
            return false;
        }
    }
    if (effect == nullptr) {
        return item.fail("fault without an effect");
    }
    fault.item = item.item().text;
    // Goes to the current interface's list, unlike a string fault.
    device->reply_faults().push_back(fault);
    return true;
}

} // namespace

bool fault_items::parse(item_reader &item, device_items &devices, scenario &out)
{
    // The selector decides which keys may follow.
    const token *selector = nullptr;
    // The whole item is scanned before a parser is chosen, so the selector may stand anywhere:
    // `status=4 gone=2` reads like `gone=2 status=4`.
    for (std::size_t i = 1; i < item.tokens().size(); ++i) {
        const token &t = item.tokens()[i];
        if (t.key == "call" || t.key == "at" || t.key == "gone" || t.key == "reply" || t.key == "string") {
            if (selector != nullptr) {
                return item.fail(item_reader::quote(t.text) + " contradicts " + item_reader::quote(selector->text));
            }
            selector = &t;
        }
    }
    if (selector == nullptr) {
        return item.fail("a fault needs call=, at=, gone=, reply= or string=");
    }
    if (selector->key == "reply") {
        return parse_reply_fault(item, devices);
    }
    if (selector->key == "gone") {
        return parse_gone(item, out);
    }
    if (selector->key == "string") {
        return parse_string_fault(item, devices);
    }
    // Call faults and `gone=` go to the scenario and never ask for a current device, so they
    // neither clash with `devices none` nor count as an early item before the first `device`.
    return parse_call_fault(item, *selector, out);
}

bool fault_items::parse_gone(item_reader &item, scenario &out)
{
    bool seen_gone = false, seen_status = false;
    // The status stays 4 when no `status=` is given; `from` is at least 1 once counter_value
    // accepts it.
    std::uint32_t from = 0, status = 4;
    const std::vector<token> &tokens = item.tokens();
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const token &t = tokens[i];
        if (t.key == "gone") {
            if (!item.counter_value(t, seen_gone, from)) {
                return false;
            }
        } else if (t.key == "status") {
            if (!item.number_value(t, seen_status, status, true)) {
                return false;
            }
        } else {
            return not_with(item, t, "gone");
        }
    }
    // One `gone=` holds for the whole run, so its line lives in fault_items and not in a device.
    // Tested after the keys, so a malformed second `gone=` reports its own error first.
    if (gone_line_ != 0) {
        return item.fail("the devices are already gone from line " + std::to_string(gone_line_));
    }
    gone_line_ = item.item().line;
    out.gone_from_call = from;
    out.gone_status = status;
    out.gone_item = item.item().text;
    return true;
}

} // namespace emu
