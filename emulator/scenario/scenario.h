// A scenario: which FTDI devices are attached, what each one's JTAG pins are
// wired to, and which faults the driver calls and the replies suffer. Loaded
// from a small text form or built in C++.
//
// Text form: items separated by newlines or ';', '#' starts a comment.
//   devices none                  no FTDI device attached
//   device [chip=ft232h|ft232r|ft2232h|ft4232h] [speed=high|full]
//          [description="..."] [serial=S] [location=N]
//                                 attach a device; the items up to the next
//                                 `device` describe it (without any `device`
//                                 item they describe one default device).
//                                 chip= gives the kind (ft232h when not
//                                 given) with its product ID, bcdDevice,
//                                 interfaces and factory strings: the n-th
//                                 device of a kind has serial FT5JTAGn
//                                 (ft232h), A5CONSn (ft232r), FT2JTAGn
//                                 (ft2232h) or FT4JTAGn (ft4232h). An ft232r
//                                 has no MPSSE and runs at full speed only;
//                                 an ft4232h has an MPSSE on A and B only (C
//                                 and D are serial ports); speed=full puts
//                                 a high-speed kind behind a USB 1.1 hub
//                                 (64-byte bulk packets, each with its two
//                                 status bytes).
//                                 location is the D2XX location word (when
//                                 not given, 0x11 up, counting interfaces:
//                                 an ft2232h's B is listed one after A, an
//                                 ft4232h's B, C and D the three after, and
//                                 the next device one further); on a USB
//                                 bus it is the device's
//                                 place, read as hex digits from the first
//                                 non-zero one: the bus number, then one
//                                 port per hub level from the root hub down
//                                 (0x11: bus 1, port 1; 0x2143: bus 2, ports
//                                 1, 4, 3), each digit 1-F, at most seven
//                                 ports. A device without it hangs on bus 1
//                                 at the port of its number. Two devices on
//                                 one port, a device where another's hub
//                                 would be, or more than 126 devices on one
//                                 bus (127 addresses, the root hub's
//                                 included) are refused by such a face
//   interface B|C|D               on a kind with that interface (B on an
//                                 ft2232h, B to D on an ft4232h; any other
//                                 is refused by name): the device items
//                                 after it (tap, target, fault reply)
//                                 describe that interface's chain, up to
//                                 the next `interface` or `device`, the ones
//                                 before the first interface A's; each
//                                 chain is the default STB02500 unless they
//                                 say otherwise; each letter once a device
//   tap [idcode=N] [irlen=N] [idcode-op=N] [no-idcode]
//                                 a TAP in the device's chain, TDI side first;
//                                 the first `tap` replaces the default STB02500
//   target none | tdo-low         no target (TDO floats high) / TDO stuck low
//   eeprom blank                  the device's EEPROM was never programmed
//                                 (every word 0xFFFF): it comes up with its
//                                 kind's built-in product string and no
//                                 serial number; refused on an ft232r (its
//                                 EEPROM is inside the chip, programmed at
//                                 the factory) and after a `device` item
//                                 that gave description= or serial=. Without
//                                 it the EEPROM holds the device's IDs and
//                                 strings, as the USB faces' EEPROM reads
//                                 show
//   fault call=NAME [n=K] status=S            K-th call of NAME (every call
//                                             without n) returns S
//   fault call=FT_Write [n=K] short=W [status=S]  the write takes W bytes
//   fault call=FT_GetDeviceInfoDetail [n=K] nowrite [status=S]
//                                             the call writes nothing back
//                                             (any call may take nowrite:
//                                             it then does nothing at all)
//   fault call=FT_GetDeviceInfoDetail [n=K] unterminated [status=S]
//                                             the call fills the serial and
//                                             description fields to their
//                                             last byte (16 and 64) with no
//                                             terminator: the device's text,
//                                             then '#' up to the field's size
//                                             (a longer text is cut to it);
//                                             the rest as usual, status 0
//                                             unless S is given
//   fault at=K status=S [short=W] [nowrite]   the K-th driver call, any name
//   fault gone=K [status=S]                   the device disappears from the
//                                             K-th driver call on (status 4)
//   fault reply=K withhold | cut=N | pieces=N | corrupt=I:V | extra=V[,V...]
//                                             the device's K-th reply
//   fault string=I length=L                   the device's string descriptor I
//                                             (0 the language list, 2 the
//                                             product, 3 the serial number)
//                                             sent with bLength L, its bytes
//                                             as usual; a USB-level fault,
//                                             which the D2XX face refuses
//   clock real | virtual
//   bus [transfer_us=N] | off     the stand-in libusb's bus model: every
//                                 transfer takes N us of bus time (125, one
//                                 high-speed microframe, when not given), and
//                                 a bulk IN the chip has nothing for is held
//                                 a whole latency period from its request
//                                 before the status bytes alone answer it;
//                                 off (the default) answers at once; the
//                                 faces without a USB bus (D2XX, usbredir,
//                                 whose bus is the host's) refuse the model
// In a quoted value \xHH is the byte HH (any byte, NUL included); a control
// byte anywhere else is refused. A fault that never takes effect in a run
// (a call or reply that never comes, a cut or short count beyond what there
// is) is said on standard error at exit.
// Numbers are decimal (without a leading zero: 010 is refused, not read as
// octal) or 0x-prefixed hexadecimal; a status may be negative
// (-1 is 0xFFFFFFFF). Driver calls are the FT_* functions, counted from 1
// in the order made; Sleep is not one. A call fault is decided before the
// call does any work; an FT_Write failed by status alone reports 0 bytes
// taken. Device items (tap, target, fault reply) before a first `device`
// item that follows them are refused, as is anything else the grammar
// does not say.
#ifndef EMU_SCENARIO_H
#define EMU_SCENARIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "clock.h"
#include "ftdi_chip.h"
#include "tap.h"

namespace emu {

struct call_fault {
    std::string call;        // driver function name; empty when `at` selects the call
    unsigned occurrence = 0; // 1-based occurrence of `call`; 0 = every occurrence
    unsigned at = 0;         // 1-based index among all driver calls; 0 = unused
    std::uint32_t status = 0;
    bool short_write = false;
    std::uint32_t written = 0; // with short_write: bytes the write reports taken
    bool no_write = false;     // the call stores nothing through its out-pointers
    bool unterminated = false; // FT_GetDeviceInfoDetail fills its text fields with no terminator
    std::string item;          // the scenario item it came from, for a report that it never took effect
};

// What a transfer costs on the stand-in libusb's bus (see `bus` above).
struct bus_model {
    bool on = false;
    std::uint32_t transfer_us = 125;
    std::string item; // the `bus` item that turned it on
};

struct scenario {
    std::vector<device_config> devices{device_config{}};
    std::vector<call_fault> call_faults;
    unsigned gone_from_call = 0; // 1-based driver call from which the devices are gone; 0 = never
    std::uint32_t gone_status = 4;
    std::string gone_item; // the `fault gone=` item, when there is one
    clock_kind time = clock_kind::real;
    std::string clock_item; // what chose the clock ("clock virtual", "FT232H_EMU_CLOCK=virtual"); empty: the default
    bus_model bus;
};

// Parses the text form. On a malformed item returns false and sets `error`
// to a message naming the item and its line; `out` is then unspecified.
bool parse_scenario(const std::string &text, scenario &out, std::string &error);

// The words of the text form, item by item: the item's name, then every key
// or word it takes. A parse that takes a word not listed here fails, so the
// list is the parser's own, and the documentation is checked against it.
struct scenario_item_words {
    const char *item;
    std::vector<const char *> words;
};
const std::vector<scenario_item_words> &scenario_vocabulary();

// The scenario the environment asks for: FT232H_EMU_SCENARIO holds the text
// form, or FT232H_EMU_SCENARIO_FILE names a file of it (not both);
// FT232H_EMU_CLOCK=real|virtual overrides the clock. With none of them set
// (or set empty), the default scenario: one FT232H wired to one STB02500,
// real time.
bool scenario_from_environment(scenario &out, std::string &error);

} // namespace emu

#endif
