// A chain's items: `tap` and `target`, for the interface the items go to.
#include "item_parsers.h"

namespace emu {

namespace {

// The keys of one `tap` item, and what it contradicts among them.
bool read_tap(item_reader &item, tap_config &tap)
{
    // The flags outlive the loop because contradictions among keys can be judged only once the
    // whole item is read; item_reader also uses them to refuse a key given twice.
    bool idcode = false, irlen = false, op = false, no_idcode = false;
    std::string idcode_text, op_text;
    const std::vector<token> &tokens = item.tokens();
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const token &t = tokens[i];
        if (t.key == "idcode") {
            if (!item.number_value(t, idcode, tap.idcode, false)) {
                return false;
            }
            idcode_text = t.text;
        } else if (t.key == "irlen") {
            std::uint32_t length = 0;
            if (!item.number_value(t, irlen, length, false)) {
                return false;
            }
            if (length < 2 || length > 32) {
                return item.fail("IR length outside 2..32 " + item_reader::quote(t.text));
            }
            tap.ir_length = length;
        } else if (t.key == "idcode-op") {
            if (!item.number_value(t, op, tap.idcode_instruction, false)) {
                return false;
            }
            op_text = t.text;
        } else if (t.key == "no-idcode") {
            if (!item.flag(t, no_idcode)) {
                return false;
            }
            tap.has_idcode = false;
        } else {
            return item.fail("unknown key " + item_reader::quote(t.text));
        }
    }
    // Tested after the loop, so `no-idcode` before or after `idcode=` fails the same way.
    if (no_idcode && idcode) {
        return item.fail("'no-idcode' contradicts " + item_reader::quote(idcode_text));
    }
    if (no_idcode && op) {
        return item.fail("'no-idcode' contradicts " + item_reader::quote(op_text));
    }
    return true;
}

} // namespace

bool parse_tap(item_reader &item, device_items &devices)
{
    device_state *device = devices.current(item, "tap");
    if (device == nullptr) {
        return false;
    }
    if (device->chain().target_none) {
        return item.fail("contradicts 'target none' on line " + std::to_string(device->chain().target_none_line));
    }
    tap_config tap;
    if (!read_tap(item, tap)) {
        return false;
    }
    // The lowest ir_length bits set: for a length of 5, (1 << 5) - 1 = 31. Computed here and not
    // in read_tap's loop, since `irlen=` may follow `idcode-op=` or be left out.
    const std::uint32_t all_ones =
        tap.ir_length == 32 ? 0xFFFFFFFFu : static_cast<std::uint32_t>((1ull << tap.ir_length) - 1);
    // With a length of 5, opcode 32 is refused here and 31 just below, as JTAG reserves all ones
    // for BYPASS. A tap with `no-idcode` skips both tests.
    if (tap.has_idcode && tap.idcode_instruction > all_ones) {
        return item.fail("IDCODE opcode does not fit in " + std::to_string(tap.ir_length) + " bits");
    }
    if (tap.has_idcode && tap.idcode_instruction == all_ones) {
        return item.fail("IDCODE opcode is the BYPASS opcode (all ones)");
    }
    // The first `tap` of a chain replaces the taps the device started with; later ones are
    // appended, so the item order is the order in the list.
    if (!device->chain().taps_given) {
        device->taps().clear();
        device->chain().taps_given = true;
        device->chain().first_tap_line = item.item().line;
    }
    device->taps().push_back(tap);
    return true;
}

// Works on the chain of the current interface, so B may have its own `target` beside A's.
bool parse_target(item_reader &item, device_items &devices)
{
    device_state *device = devices.current(item, "target");
    if (device == nullptr) {
        return false;
    }
    std::string word;
    if (!item.one_word("none", "tdo-low", word)) {
        return false;
    }
    chain_state &chain = device->chain();
    if (chain.target_line != 0) {
        return item.fail("a second 'target' for the device (line " + std::to_string(chain.target_line) + ")");
    }
    chain.target_line = item.item().line;
    if (word == "none") {
        // The mirror of parse_tap's test: whichever of `tap` and `target none` comes second is
        // refused. `target tdo-low` goes with taps in either order.
        if (chain.taps_given) {
            return item.fail("contradicts 'tap' on line " + std::to_string(chain.first_tap_line));
        }
        chain.target_none = true;
        chain.target_none_line = item.item().line;
        // No `tap` was given at this point, so what goes is the starting list.
        device->taps().clear();
    } else {
        device->wiring() = target_wiring::tdo_stuck_low;
    }
    return true;
}

} // namespace emu
