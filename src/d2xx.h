// Our declarations of the FTDI D2XX driver API: the types, constants and
// functions this program uses, with the library's binary interface (C linkage,
// 32-bit status, WINAPI on Windows). Written from the public descriptions of
// the functions; the same declarations serve FTD2XX.dll, our libftdi1 layer
// and the emulated adapter.
#ifndef PPC405_D2XX_H
#define PPC405_D2XX_H

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#define FT_API WINAPI
#else
#define FT_API
#endif

typedef void *FT_HANDLE;
typedef std::uint32_t FT_STATUS;
typedef std::uint32_t FT_DWORD;
typedef std::uint32_t FT_ULONG;
typedef std::uint16_t FT_USHORT;
typedef std::uint8_t FT_UCHAR;

// Status values.
enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
    FT_DEVICE_LIST_NOT_READY = 19
};

// Device types reported by FT_GetDeviceInfoDetail.
enum {
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9
};

// Device-information flags.
#define FT_FLAGS_OPENED 0x1u
#define FT_FLAGS_HISPEED 0x2u

// Flow control.
#define FT_FLOW_NONE 0x0000
#define FT_FLOW_RTS_CTS 0x0100
#define FT_FLOW_DTR_DSR 0x0200
#define FT_FLOW_XON_XOFF 0x0400

// Purge masks: RX is the host's receive queue, TX the bytes on their way to the chip.
#define FT_PURGE_RX 1
#define FT_PURGE_TX 2

// Bit modes.
#define FT_BITMODE_RESET 0x00
#define FT_BITMODE_MPSSE 0x02

extern "C" {

FT_STATUS FT_API FT_CreateDeviceInfoList(FT_DWORD *count);
FT_STATUS FT_API FT_GetDeviceInfoDetail(FT_DWORD index, FT_DWORD *flags, FT_DWORD *type, FT_DWORD *id,
                                        FT_DWORD *location, void *serial, void *description, FT_HANDLE *handle);
FT_STATUS FT_API FT_Open(int index, FT_HANDLE *handle);
FT_STATUS FT_API FT_Close(FT_HANDLE handle);
FT_STATUS FT_API FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG in_transfer_size, FT_ULONG out_transfer_size);
FT_STATUS FT_API FT_SetChars(FT_HANDLE handle, FT_UCHAR event_char, FT_UCHAR event_enable, FT_UCHAR error_char,
                             FT_UCHAR error_enable);
FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, FT_ULONG read_timeout_ms, FT_ULONG write_timeout_ms);
FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR latency_ms);
FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, FT_USHORT flow_control, FT_UCHAR xon, FT_UCHAR xoff);
FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, FT_UCHAR mask, FT_UCHAR mode);
FT_STATUS FT_API FT_Purge(FT_HANDLE handle, FT_ULONG mask);
FT_STATUS FT_API FT_Write(FT_HANDLE handle, void *buffer, FT_DWORD count, FT_DWORD *written);
FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, FT_DWORD count, FT_DWORD *returned);
FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD *waiting);

#ifndef _WIN32
// Millisecond sleep, as Windows' kernel32 provides it; supplied by the linked driver layer.
void Sleep(std::uint32_t milliseconds);
#endif
}

#endif
