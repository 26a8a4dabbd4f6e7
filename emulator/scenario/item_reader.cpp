// The rules every item's values follow, and the first failure of an item.
#include "item_parsers.h"

namespace emu {

bool item_reader::fail(const std::string &message)
{
    // A later failure replaces the earlier message, so callers return at the first false to keep
    // it; read_device_words goes on and saves the message itself. The constant false lets them
    // write `return item.fail(...)`.
    message_ = message;
    return false;
}

bool item_reader::check_value(const token &t, bool &seen)
{
    if (seen) {
        return fail("repeated key " + quote(t.text));
    }
    seen = true;
    // `serial=""` passes as an empty value; `serial=` and a bare `serial` do not.
    if (!t.has_value || (t.value.empty() && !t.quoted)) {
        return fail("missing value " + quote(t.text));
    }
    return true;
}

bool item_reader::number_value(const token &t, bool &seen, std::uint32_t &out, bool signed_ok)
{
    if (!check_value(t, seen)) {
        return false;
    }
    if (!parse_number(t.value, out, signed_ok)) {
        return fail("bad number " + quote(t.text));
    }
    return true;
}

bool item_reader::counter_value(const token &t, bool &seen, unsigned &out)
{
    // The local keeps `out` unchanged when the number is bad or 0.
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

bool item_reader::flag(const token &t, bool &seen)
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

bool item_reader::one_word(const char *first, const char *second, std::string &out)
{
    const std::string expected = std::string("expected '") + first + "' or '" + second + "'";
    if (tokens_.size() < 2) {
        return fail(expected);
    }
    if (tokens_.size() > 2) {
        return fail("unexpected " + quote(tokens_[2].text));
    }
    // Set before the test, so a wrong word is left in `out` as well; callers may use it only after
    // a true return.
    out = tokens_[1].text;
    if (out != first && out != second) {
        return fail(expected + ", not " + quote(out));
    }
    return true;
}

} // namespace emu
