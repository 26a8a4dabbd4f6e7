// The parsers of the scenario's items, one per family: the devices and
// their interfaces, a chain's taps and target, the faults, and the run's
// clock and bus. Each takes one item through an item_reader, which holds
// its tokens, the rules every value follows, and the first failure.
#ifndef EMU_ITEM_PARSERS_H
#define EMU_ITEM_PARSERS_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"
#include "scenario_tokens.h"

namespace emu {

// One item being parsed: its text, its tokens, and the message of the
// first rule it broke.
class item_reader {
  public:
    item_reader(const item_text &item, std::vector<token> tokens) : item_(item), tokens_(std::move(tokens)) {}

    const item_text &item() const { return item_; }
    const std::vector<token> &tokens() const { return tokens_; }
    const std::string &message() const { return message_; }

    bool fail(const std::string &message);
    static std::string quote(const std::string &text) { return "'" + text + "'"; }

    // key=value with a value (quoted values may be empty), given once.
    bool check_value(const token &t, bool &seen);
    bool number_value(const token &t, bool &seen, std::uint32_t &out, bool signed_ok);
    // A count from 1: occurrences, call and reply numbers, pieces.
    bool counter_value(const token &t, bool &seen, unsigned &out);
    // A key without a value, given once.
    bool flag(const token &t, bool &seen);
    // The single word after the item's name, one of two.
    bool one_word(const char *first, const char *second, std::string &out);

  private:
    const item_text &item_;
    std::vector<token> tokens_;
    std::string message_;
};

// Where each chain-level item went, to tell apart "before the first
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
    bool strings_written = false;                        // `device` gave description= or serial=
    unsigned eeprom_line = 0;                            // where `eeprom blank` was given

    chain_state &chain() { return chains[on]; }
    // The chain of B, C or D, when the items go to one of them.
    chain_config &later() { return config.later_interfaces.at(on - 1); }
    std::vector<tap_config> &taps() { return on == 0 ? config.taps : later().taps; }
    target_wiring &wiring() { return on == 0 ? config.wiring : later().wiring; }
    std::vector<reply_fault> &reply_faults() { return on == 0 ? config.reply_faults : later().reply_faults; }
};

// `devices none`, `device` and `interface`: the list of devices, and the
// one the device-level items describe.
class device_items {
  public:
    bool parse_devices(item_reader &item);
    bool parse_device(item_reader &item);
    bool parse_interface(item_reader &item);

    // The last `device`, or the one default device when there is none;
    // null, after a failure, when `devices none` leaves no device.
    device_state *current(item_reader &item, const char *what);

    // The devices the scenario ends with.
    std::vector<device_config> result() const;

  private:
    device_state default_device_;
    std::vector<device_state> devices_;
    unsigned devices_none_line_ = 0;
    unsigned first_device_line_ = 0;
    unsigned early_item_line_ = 0; // first device-level item before any `device`
    std::string early_item_;
};

// `eeprom blank`: the last device's EEPROM was never programmed.
bool parse_eeprom(item_reader &item, device_items &devices);

// `tap` and `target`: the chain of the interface the items go to.
bool parse_tap(item_reader &item, device_items &devices);
bool parse_target(item_reader &item, device_items &devices);

// `fault`: a driver call's, the devices' going, a string descriptor's, or
// a reply's, as its selector key says.
class fault_items {
  public:
    bool parse(item_reader &item, device_items &devices, scenario &out);

  private:
    bool parse_gone(item_reader &item, scenario &out);
    unsigned gone_line_ = 0;
};

// `clock` and `bus`: what the whole run takes.
class run_items {
  public:
    bool parse_clock(item_reader &item, scenario &out);
    bool parse_bus(item_reader &item, scenario &out);

  private:
    unsigned clock_line_ = 0;
    unsigned bus_line_ = 0;
};

// Whether `word` is one of the words `item` takes in scenario_vocabulary().
bool in_vocabulary(const std::string &item, const std::string &word);

} // namespace emu

#endif
