// The scenario grammar: which parser takes each item, the words each item
// takes, and the scenario they make together (the grammar is in
// scenario.h; each family's parser in its own file, item_parsers.h).
#include "scenario.h"

#include <algorithm>
#include <utility>

#include "item_parsers.h"
#include "scenario_tokens.h"

namespace emu {

namespace {

// \xHH needs its two hex digits: anything else would be taken as text.
bool escapes_well_formed(item_reader &item)
{
    for (const token &t : item.tokens()) {
        if (!t.bad_escape.empty()) {
            return item.fail("malformed escape " + item_reader::quote(t.bad_escape) + " in " +
                             item_reader::quote(t.text) + " (\\x takes two hex digits)");
        }
    }
    return true;
}

// What the item took is all in the vocabulary; a word it took beyond
// that is a fault of the parser, which would leave it undocumented.
bool words_are_the_vocabulary(item_reader &item)
{
    const std::vector<token> &tokens = item.tokens();
    for (std::size_t at = 1; at < tokens.size(); ++at) {
        if (!in_vocabulary(tokens[0].text, tokens[at].key)) {
            return item.fail("the parser took " + item_reader::quote(tokens[at].key) +
                             ", a word its vocabulary does not list");
        }
    }
    return true;
}

// The parsers of one scenario text, each family's with the state it
// keeps from item to item.
struct scenario_grammar {
    scenario &out;
    device_items devices;
    fault_items faults;
    run_items run;

    bool parse_item(item_reader &item)
    {
        using parser = bool (*)(scenario_grammar &, item_reader &);
        static const std::pair<const char *, parser> items[] = {
            {"devices", [](scenario_grammar &g, item_reader &i) { return g.devices.parse_devices(i); }},
            {"device", [](scenario_grammar &g, item_reader &i) { return g.devices.parse_device(i); }},
            {"interface", [](scenario_grammar &g, item_reader &i) { return g.devices.parse_interface(i); }},
            {"tap", [](scenario_grammar &g, item_reader &i) { return parse_tap(i, g.devices); }},
            {"target", [](scenario_grammar &g, item_reader &i) { return parse_target(i, g.devices); }},
            {"eeprom", [](scenario_grammar &g, item_reader &i) { return parse_eeprom(i, g.devices); }},
            {"fault", [](scenario_grammar &g, item_reader &i) { return g.faults.parse(i, g.devices, g.out); }},
            {"clock", [](scenario_grammar &g, item_reader &i) { return g.run.parse_clock(i, g.out); }},
            {"bus", [](scenario_grammar &g, item_reader &i) { return g.run.parse_bus(i, g.out); }},
        };
        const std::string &word = item.tokens()[0].text;
        for (const auto &entry : items) {
            if (word == entry.first) {
                return entry.second(*this, item);
            }
        }
        return item.fail("unknown item " + item_reader::quote(word));
    }
};

} // namespace

bool in_vocabulary(const std::string &item, const std::string &word)
{
    for (const scenario_item_words &entry : scenario_vocabulary()) {
        if (item == entry.item) {
            return std::find_if(entry.words.begin(), entry.words.end(),
                                [&](const char *listed) { return word == listed; }) != entry.words.end();
        }
    }
    return false;
}

bool parse_scenario(const std::string &text, scenario &out, std::string &error)
{
    out = scenario();
    std::vector<item_text> items;
    if (!split_items(text, items, error)) {
        return false;
    }
    scenario_grammar grammar{out, {}, {}, {}};
    for (const item_text &text_of_item : items) {
        item_reader item(text_of_item, split_tokens(text_of_item.text));
        if (!escapes_well_formed(item) || !grammar.parse_item(item) || !words_are_the_vocabulary(item)) {
            error =
                "line " + std::to_string(text_of_item.line) + ": item '" + text_of_item.text + "': " + item.message();
            return false;
        }
    }
    out.devices = grammar.devices.result();
    return true;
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
          "corrupt", "extra", "string", "length"}},
        {"eeprom", {"blank"}},
        {"clock", {"real", "virtual"}},
        {"bus", {"transfer_us", "off"}},
    };
    return words;
}

} // namespace emu
