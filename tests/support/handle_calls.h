// Every D2XX call that takes a handle, each with arguments valid for an open
// FT232H, for the suites that hold each call to the handle rules (a null,
// foreign or closed handle is refused before anything else is looked at).
// Plain data over d2xx.h only, so that the contract program builds for
// Windows with it.
#ifndef PPC405_TESTS_SUPPORT_HANDLE_CALLS_H
#define PPC405_TESTS_SUPPORT_HANDLE_CALLS_H

#include <cstdint>
#include <ostream>

#include "d2xx.h"

namespace test_support {

// One call, by the function's name. `out` is where the call stores a count
// (written, waiting or read); the others leave it alone.
struct handle_call {
    const char *name;
    FT_STATUS (*call)(FT_HANDLE handle, FT_DWORD &out);
};

inline void PrintTo(const handle_call &c, std::ostream *out)
{
    *out << c.name;
}

// FT_Close last, so that a run over one handle closes it only at the end.
inline const handle_call HANDLE_CALLS[] = {
    {"FT_ResetDevice", [](FT_HANDLE h, FT_DWORD &) { return FT_ResetDevice(h); }},
    {"FT_SetUSBParameters", [](FT_HANDLE h, FT_DWORD &) { return FT_SetUSBParameters(h, 4096, 4096); }},
    {"FT_SetChars", [](FT_HANDLE h, FT_DWORD &) { return FT_SetChars(h, 0, 0, 0, 0); }},
    {"FT_SetTimeouts", [](FT_HANDLE h, FT_DWORD &) { return FT_SetTimeouts(h, 3000, 3000); }},
    {"FT_SetLatencyTimer", [](FT_HANDLE h, FT_DWORD &) { return FT_SetLatencyTimer(h, 2); }},
    {"FT_SetFlowControl", [](FT_HANDLE h, FT_DWORD &) { return FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0); }},
    {"FT_SetBitMode", [](FT_HANDLE h, FT_DWORD &) { return FT_SetBitMode(h, 0x00, FT_BITMODE_MPSSE); }},
    {"FT_Purge", [](FT_HANDLE h, FT_DWORD &) { return FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX); }},
    {"FT_Write",
     [](FT_HANDLE h, FT_DWORD &out) {
         std::uint8_t byte = 0xAA;
         return FT_Write(h, &byte, 1, &out);
     }},
    {"FT_GetQueueStatus", [](FT_HANDLE h, FT_DWORD &out) { return FT_GetQueueStatus(h, &out); }},
    {"FT_Read",
     [](FT_HANDLE h, FT_DWORD &out) {
         std::uint8_t byte = 0;
         return FT_Read(h, &byte, 1, &out);
     }},
    {"FT_Close", [](FT_HANDLE h, FT_DWORD &) { return FT_Close(h); }},
};

} // namespace test_support

#endif
