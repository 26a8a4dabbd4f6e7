// The emulator's environment variables: their names, written once here, and
// how a value is read. Every face reads its settings through these.
#ifndef EMU_EMULATOR_ENVIRONMENT_H
#define EMU_EMULATOR_ENVIRONMENT_H

namespace emu {

// The scenario's text form.
constexpr const char scenario_variable[] = "FT232H_EMU_SCENARIO";
// A file holding the scenario's text form (not with FT232H_EMU_SCENARIO).
constexpr const char scenario_file_variable[] = "FT232H_EMU_SCENARIO_FILE";
// real|virtual: the clock, overriding the scenario's `clock` item.
constexpr const char clock_variable[] = "FT232H_EMU_CLOCK";
// The file the D2XX face writes its call trace to.
constexpr const char trace_variable[] = "FT232H_EMU_TRACE";
// The file the stand-in libusb appends its transfer counts to at exit.
constexpr const char transfer_counts_variable[] = "FT232H_EMU_TRANSFER_COUNTS";
// The file the stand-in libusb appends its host record to at exit.
constexpr const char host_record_variable[] = "FT232H_EMU_HOST_RECORD";
// Where the usbredir server pulls its device out.
constexpr const char usb_unplug_variable[] = "FT232H_EMU_USB_UNPLUG";

// An emulator variable's value; unset and empty count alike, so that
// `VAR= command` switches a setting off.
const char *environment_value(const char *name);

} // namespace emu

#endif
