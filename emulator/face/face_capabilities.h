// What each face of the emulator honours of a scenario and what it refuses,
// and why: one row per face, all of them in face_capabilities.cpp. A face
// refuses an item it cannot honour by name rather than quietly ignoring it,
// so a test built on it cannot pass for the wrong reason.
#ifndef EMU_FACE_CAPABILITIES_H
#define EMU_FACE_CAPABILITIES_H

#include <array>
#include <cstddef>
#include <string>

#include "scenario.h"

namespace emu {

// The scenario items (and emulator variables) that not every face can
// honour.
enum class face_item {
    call_faults,     // fault call= and fault at=: the driver's calls
    gone,            // fault gone=: a departure counted in driver calls
    virtual_clock,   // clock virtual, FT232H_EMU_CLOCK=virtual
    call_trace,      // FT232H_EMU_TRACE
    bus_model,       // bus: the stand-in's bus timing
    transfer_counts, // FT232H_EMU_TRANSFER_COUNTS
    host_record,     // FT232H_EMU_HOST_RECORD
    usb_unplug,      // FT232H_EMU_USB_UNPLUG
    string_faults,   // fault string=: broken string descriptors
    second_device,   // more than one device
    location,        // device location=
    blank_eeprom,    // eeprom blank
};
constexpr std::size_t face_item_count = 12;

// One item as a face takes it: honoured, or refused for the reason given.
struct face_rule {
    face_item item;
    const char *refused_because; // null: honoured
};

struct face_row {
    const char *face;         // what the face's messages start with: "ft232h-emu"
    const char *refused_by;   // who refuses, in its messages: "the stand-in libusb"
    const char *refusal_lead; // what comes before the item in a refusal: "" or "scenario item "
    // Every item once, in the order the face checks them: a scenario asking
    // for two refused items is refused for the first.
    std::array<face_rule, face_item_count> rules;
};

// The emulated D2XX library (and the DLL made of it).
const face_row &d2xx_face();
// The stand-in libusb, both its libusb-1.0 and its libusb-0.1 API.
const face_row &standin_face();
// The usbredir device server.
const face_row &usbredir_face();

// The item `s` (or the environment) asks for, as it is written; false when
// it does not ask for it.
bool asks_for(face_item item, const scenario &s, std::string &written);

// False when `s` asks for an item `row` refuses; `item` then names it as it
// is written and `reason` says why.
bool admit_on_face(const face_row &row, const scenario &s, std::string &item, std::string &reason);

} // namespace emu

#endif
