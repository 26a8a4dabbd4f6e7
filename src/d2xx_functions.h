// The D2XX functions this program calls, written once: each with the bytes
// its arguments take on the 32-bit stack (4 per argument, a UCHAR included),
// which make its stdcall name NAME@N. The import libraries' and the emulated
// FTD2XX.dll's .def files are made from this list at configure time
// (cmake/d2xx_functions.cmake), and the emulator's fault language and the
// tests take the names from it. src/d2xx.h declares them; a test holds the
// two to each other.
//
// D2XX_FUNCTIONS(X) calls X(name, argument_bytes) for each, in the order
// the .def files list them.
#ifndef PPC405_D2XX_FUNCTIONS_H
#define PPC405_D2XX_FUNCTIONS_H

// clang-format off
#define D2XX_FUNCTIONS(X)              \
    X(FT_CreateDeviceInfoList, 4)      \
    X(FT_GetDeviceInfoDetail, 32)      \
    X(FT_Open, 8)                      \
    X(FT_Close, 4)                     \
    X(FT_ResetDevice, 4)               \
    X(FT_SetUSBParameters, 12)         \
    X(FT_SetChars, 20)                 \
    X(FT_SetTimeouts, 12)              \
    X(FT_SetLatencyTimer, 8)           \
    X(FT_SetFlowControl, 16)           \
    X(FT_SetBitMode, 12)               \
    X(FT_Purge, 8)                     \
    X(FT_Write, 16)                    \
    X(FT_GetQueueStatus, 8)            \
    X(FT_Read, 16)
// clang-format on

namespace d2xx_functions {

#define D2XX_FUNCTION_NAME(name, argument_bytes) #name,
// The functions' names, in the list's order.
inline const char *const names[] = {D2XX_FUNCTIONS(D2XX_FUNCTION_NAME)};
#undef D2XX_FUNCTION_NAME

} // namespace d2xx_functions

#endif
