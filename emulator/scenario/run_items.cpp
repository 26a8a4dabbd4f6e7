// What the whole run takes: `clock` and `bus`.
#include "item_parsers.h"

namespace emu {

namespace {

// A second per transfer is no bus any more: a typing slip.
constexpr std::uint32_t max_transfer_us = 1000000;

} // namespace

// An unknown word is refused before the duplicate check, so a second `clock` with a bad word is
// reported for that word. `clock_line_` holds the first item's line; split_items counts lines from
// 1, so 0 can mean none seen yet.
bool run_items::parse_clock(item_reader &item, scenario &out)
{
    std::string word;
    if (!item.one_word("real", "virtual", word)) {
        return false;
    }
    if (clock_line_ != 0) {
        return item.fail("given twice (line " + std::to_string(clock_line_) + ")");
    }
    clock_line_ = item.item().line;
    out.time = word == "real" ? clock_kind::real : clock_kind::virtual_time;
    out.clock_item = item.item().text;
    return true;
}

bool run_items::parse_bus(item_reader &item, scenario &out)
{
    // `bus off` counts as the one `bus` item too: a later `bus transfer_us=50` is refused rather
    // than overriding it.
    if (bus_line_ != 0) {
        return item.fail("given twice (line " + std::to_string(bus_line_) + ")");
    }
    bus_line_ = item.item().line;
    const std::vector<token> &tokens = item.tokens();
    // `off` has to stand alone; beside another word it falls to the loop and is refused as an
    // unknown key. A bare `bus` skips the loop and keeps the default 125 us.
    if (tokens.size() == 2 && tokens[1].text == "off") {
        out.bus = bus_model{};
        return true;
    }
    out.bus.on = true;
    out.bus.item = item.item().text;
    bool transfer = false;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const token &t = tokens[i];
        if (t.key != "transfer_us") {
            return item.fail("unknown key " + item_reader::quote(t.text));
        }
        if (!item.number_value(t, transfer, out.bus.transfer_us, false)) {
            return false;
        }
        if (out.bus.transfer_us > max_transfer_us) {
            return item.fail("more than " + std::to_string(max_transfer_us) + " us " + item_reader::quote(t.text));
        }
    }
    return true;
}

} // namespace emu
