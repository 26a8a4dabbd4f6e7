// ppc405_jtag_idcode_eng: reads the IEEE 1149.1 IDCODE of an IBM STB02500
// (PowerPC 405) through an FT232H in MPSSE mode and checks it against the
// expected value.
//
// FT232H low data byte: bit 0 TCK, bit 1 TDI, bit 2 TDO, bit 3 TMS.
// Exit status: 0 the IDCODE matches, 2 it differs, 1 any failure before the report.
//
// The file reads top-down in layer order: device library boundary and MPSSE
// transport, FT232H initialisation, JTAG access, IDCODE report, driver.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d2xx.h"

// ---------------------------------------------------------------------------
// Device library boundary and MPSSE transport
// ---------------------------------------------------------------------------

// The one open device: set by FT_Open in main, closed by main on every path.
FT_HANDLE g_ftHandle = nullptr;

namespace {

const std::uint32_t EXPECTED_IDCODE = 0x12955049u;

// Idle polls of 1 ms a read may spend waiting for its reply.
const std::int32_t MPSSE_READ_IDLE_POLLS = 5000;

#ifdef _WIN32
// Not in every SDK's headers; Windows before 10 1803 refuses it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#endif

// Waits `milliseconds`. Windows' Sleep rounds up to the system timer tick,
// 15.6 ms by default, which would stretch the 5000 idle polls of a silent
// adapter to over a minute; a high-resolution waitable timer keeps each wait
// close to what it asks. Where that timer is refused, Sleep it is.
void sleep_ms(std::uint32_t milliseconds)
{
#ifdef _WIN32
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000; // relative, in 100 ns units
        const bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                            WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
        CloseHandle(timer);
        if (waited) {
            return;
        }
    }
#endif
    Sleep(milliseconds);
}

// Sends one prepared command buffer in a single library write.
int mpsse_write(const std::uint8_t *buffer, std::uint32_t length)
{
    FT_DWORD written = 0;
    FT_STATUS status = FT_Write(g_ftHandle, const_cast<std::uint8_t *>(buffer), length, &written);
    if (status == FT_OK && written == length) {
        return 0;
    }
    std::fprintf(stderr, "FT_Write error: status=%d written=%u expected=%u\n", static_cast<int>(status),
                 static_cast<unsigned>(written), static_cast<unsigned>(length));
    return -1;
}

// Collects exactly `length` reply bytes. Only bytes already waiting are asked
// for, so a read never runs into the driver's read time-out; a poll that finds
// nothing (or whose read delivers nothing) costs 1 ms of the idle budget.
int mpsse_read(std::uint8_t *buffer, std::uint32_t length)
{
    std::uint32_t received = 0;
    std::int32_t idle_polls_left = MPSSE_READ_IDLE_POLLS;

    while (received < length && idle_polls_left > 0) {
        FT_DWORD waiting = 0;
        (void)FT_GetQueueStatus(g_ftHandle, &waiting);
        if (waiting == 0) {
            sleep_ms(1);
            --idle_polls_left;
            continue;
        }

        FT_DWORD wanted = length - received;
        if (waiting < wanted) {
            wanted = waiting;
        }
        FT_DWORD returned = 0;
        FT_STATUS status = FT_Read(g_ftHandle, buffer + received, wanted, &returned);
        if (status != FT_OK) {
            std::fprintf(stderr, "FT_Read error: %d\n", static_cast<int>(status));
            return -1;
        }
        if (returned == 0) {
            // A driver that reports bytes it then does not deliver must not
            // keep the loop spinning without end.
            sleep_ms(1);
            --idle_polls_left;
            continue;
        }
        received += returned;
    }

    if (received >= length) {
        return 0;
    }
    std::fprintf(stderr, "mpsse_read timeout: got %u, expected %u\n", static_cast<unsigned>(received),
                 static_cast<unsigned>(length));
    return -1;
}

// ---------------------------------------------------------------------------
// FT232H MPSSE initialisation
// ---------------------------------------------------------------------------

// Checks one library call: on failure prints its status, its source line and
// its text as written, and leaves the enclosing function with -1. The
// formatter leaves the definition as it stands: were it laid out on more or
// fewer lines, every checked call below would move, and with it the line
// its failure message names.
// clang-format off
#define FT_CHECK(call)                                                                  \
    do {                                                                                \
        FT_STATUS ft_check_status = (call);                                             \
        if (ft_check_status != FT_OK) {                                                 \
            std::fprintf(stderr, "FT error %d at line %d: %s\n",                        \
                         static_cast<int>(ft_check_status), __LINE__, #call);           \
            return -1;                                                                  \
        }                                                                               \
    } while (0)
// clang-format on

int ft232h_init_mpsse()
{
    FT_CHECK(FT_ResetDevice(g_ftHandle));
    sleep_ms(50);
    FT_CHECK(FT_SetUSBParameters(g_ftHandle, 65536, 65536));
    FT_CHECK(FT_SetChars(g_ftHandle, 0, 0, 0, 0));
    FT_CHECK(FT_SetTimeouts(g_ftHandle, 3000, 3000));
    FT_CHECK(FT_SetLatencyTimer(g_ftHandle, 1));
    FT_CHECK(FT_SetFlowControl(g_ftHandle, FT_FLOW_RTS_CTS, 0, 0));
    FT_CHECK(FT_SetBitMode(g_ftHandle, 0x00, 0x00));
    sleep_ms(20);
    FT_CHECK(FT_SetBitMode(g_ftHandle, 0x00, 0x02));
    sleep_ms(50);
    FT_CHECK(FT_Purge(g_ftHandle, FT_PURGE_RX | FT_PURGE_TX));

    // 0xAA is not an MPSSE opcode: an engine in step answers 0xFA 0xAA.
    const std::uint8_t sync[1] = {0xAA};
    if (mpsse_write(sync, sizeof sync) < 0) {
        return -1;
    }
    sleep_ms(20);
    std::uint8_t echo[2] = {0, 0};
    if (mpsse_read(echo, sizeof echo) < 0) {
        return -1;
    }
    if (echo[0] != 0xFA || echo[1] != 0xAA) {
        std::fprintf(stderr, "MPSSE sync failed: 0x%02X 0x%02X\n", echo[0], echo[1]);
        return -1;
    }
    // The echo came with company: the host and the command processor are out
    // of step, and every later reply would be read shifted by those bytes.
    FT_DWORD surplus = 0;
    (void)FT_GetQueueStatus(g_ftHandle, &surplus);
    if (surplus != 0) {
        std::fprintf(stderr, "MPSSE sync failed: 0xFA 0xAA then %u more byte(s)\n", static_cast<unsigned>(surplus));
        return -1;
    }
    std::printf("MPSSE Synchronized.\n");

    const std::uint8_t setup[8] = {
        0x8A,             // divide-by-5 off: 60 MHz engine clock
        0x85,             // TDI-to-TDO loopback off
        0x86, 0x1D, 0x00, // divisor 29: TCK = 60 MHz / ((1 + 29) * 2) = 1 MHz
        0x80, 0x08, 0x0B, // low byte: TMS high, TCK and TDI low; TCK, TDI, TMS outputs
    };
    if (mpsse_write(setup, sizeof setup) < 0) {
        return -1;
    }
    sleep_ms(20);
    std::printf("FT232H initialized, TCK ~1 MHz.\n");
    return 0;
}

#undef FT_CHECK

// ---------------------------------------------------------------------------
// JTAG access
// ---------------------------------------------------------------------------

// Clocks `count` (1..7) TMS levels from bit 0 of `pattern` upwards; bit 7 of
// the pattern is held on TDI meanwhile.
int jtag_tms_seq(std::uint8_t pattern, std::uint8_t count)
{
    const std::uint8_t command[3] = {0x4B, static_cast<std::uint8_t>(count - 1), pattern};
    return mpsse_write(command, sizeof command);
}

// Any state -> Test-Logic-Reset (five 1s) -> Run-Test/Idle.
int jtag_reset_to_rti()
{
    if (jtag_tms_seq(0x1F, 6) < 0) {
        return -1;
    }
    std::printf("TAP -> Test-Logic-Reset -> Run-Test/Idle\n");
    return 0;
}

// Run-Test/Idle -> Select-DR-Scan -> Capture-DR -> Shift-DR.
int jtag_rti_to_shift_dr()
{
    return jtag_tms_seq(0x01, 3);
}

// Shifts the 32-bit data register selected by the reset (IDCODE) out of TDO.
// The 32nd bit is clocked with TMS high, so the TAP ends in Exit1-DR without a
// 33rd clock.
int jtag_read_idcode(std::uint32_t *out)
{
    const std::uint8_t scan[12] = {
        0x3D, 0x02, 0x00, 0x00, 0x00, 0x00, // 24 bits, TDI 0, TDO sampled on the falling edge
        0x3B, 0x06, 0x00,                   // 7 bits, TDI 0, TDO sampled on the rising edge
        0x6B, 0x00, 0x81,                   // 1 bit with TMS 1 and TDI 1, TDO read
    };
    if (mpsse_write(scan, sizeof scan) < 0) {
        return -1;
    }
    std::uint8_t r[5] = {0, 0, 0, 0, 0};
    if (mpsse_read(r, sizeof r) < 0) {
        return -1;
    }
    // Bit-mode reads of n bits arrive in the top n bits of their byte.
    *out = static_cast<std::uint32_t>(r[0]) | static_cast<std::uint32_t>(r[1]) << 8 |
           static_cast<std::uint32_t>(r[2]) << 16 | (static_cast<std::uint32_t>(r[3] >> 1) & 0x7Fu) << 24 |
           (static_cast<std::uint32_t>(r[4] >> 7) & 1u) << 31;
    return 0;
}

// Exit1-DR -> Update-DR -> Run-Test/Idle.
int jtag_shift_dr_to_rti()
{
    return jtag_tms_seq(0x01, 2);
}

// ---------------------------------------------------------------------------
// IDCODE report
// ---------------------------------------------------------------------------

void decode_idcode(std::uint32_t idcode)
{
    std::printf("\n=== Decoding IDCODE ===\n");
    std::printf("Raw IDCODE      : 0x%08X\n", static_cast<unsigned>(idcode));

    if ((idcode & 1u) == 0) {
        std::printf("WARNING: bit[0] = 0; the device may not support this. IDCODE\n");
        std::printf("(Meaning 0xFFFFFFFF or 0x00000000 means BYPASS or absence of the device)\n");
        return;
    }

    const unsigned manufacturer = (idcode >> 1) & 0x7FFu;
    const unsigned part_number = (idcode >> 12) & 0xFFFFu;
    const unsigned version = (idcode >> 28) & 0xFu;

    std::printf("Manufacturer ID : 0x%03X", manufacturer);
    if (manufacturer == 0x024u) {
        std::printf(" (IBM)");
    }
    std::printf("\n");

    std::printf("Part number     : 0x%04X", part_number);
    if (part_number == 0x2955u) {
        std::printf(" (PowerPC405 / STB02500)");
    }
    std::printf("\n");

    std::printf("Version         : 0x%X\n", version);

    if (idcode == EXPECTED_IDCODE) {
        std::printf("\n[OK] IDCODE Matches expectations 0x%08X (IBM STB02500 PowerPC405)\n",
                    static_cast<unsigned>(EXPECTED_IDCODE));
    } else {
        std::printf("\n[!!] IDCODE 0x%08X Does NOT match expectations 0x%08X\n", static_cast<unsigned>(idcode),
                    static_cast<unsigned>(EXPECTED_IDCODE));
    }
}

// Longest device text field: the description.
const std::size_t DEVICE_FIELD_SIZE = 64;

// Prints a fixed-size device text field up to its terminator, never beyond
// its size. The texts come from the adapter's EEPROM, which anyone can
// rewrite, so only printable ASCII goes out as it stands; every other byte is
// shown as \xHH and can never reach the terminal as a control sequence.
void print_field(const char *text, std::size_t size)
{
    // Room for every byte escaped, and the terminator snprintf writes.
    char shown[4 * DEVICE_FIELD_SIZE + 1] = {};
    char *end = shown;
    for (std::size_t at = 0; at < size && at < DEVICE_FIELD_SIZE && text[at] != '\0'; ++at) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte <= 0x7E) {
            *end++ = static_cast<char>(byte);
        } else {
            end += std::snprintf(end, 5, "\\x%02X", static_cast<unsigned>(byte));
        }
    }
    std::fwrite(shown, 1, static_cast<std::size_t>(end - shown), stdout);
}

// True, after saying so on standard error, when standard output did not take
// everything printed so far: a report that never reached its reader is no
// verdict.
bool stdout_failed()
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return false;
    }
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "stdout write error: %s\n", std::strerror(error));
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

int main()
{
    // Unbuffered, so that each line reaches the stream as it is printed: a
    // combined log keeps the order of standard output and standard error, and
    // a run that is killed keeps the lines it had printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    std::printf("JTAG IDCODE Reader - IBM STB02500 PowerPC405 via FT232H\n");
    std::printf("=========================================================\n\n");
    // Nowhere to report to: stop before the adapter is touched.
    if (stdout_failed()) {
        return 1;
    }

    FT_DWORD count = 0;
    FT_STATUS status = FT_CreateDeviceInfoList(&count);
    if (status != FT_OK || count == 0) {
        std::fprintf(stderr, "FTDI devices not found.(FT_CreateDeviceInfoList: %d)\n", static_cast<int>(status));
        return 1;
    }
    std::printf("FTDI devices found: %u\n", static_cast<unsigned>(count));

    for (FT_DWORD index = 0; index < count; ++index) {
        // Cleared before each call, so a failed call shows nothing stale.
        FT_DWORD flags = 0;
        FT_DWORD type = 0;
        FT_DWORD id = 0;
        FT_DWORD location = 0;
        char serial[16];
        char description[64];
        FT_HANDLE handle = nullptr;
        std::memset(serial, 0, sizeof serial);
        std::memset(description, 0, sizeof description);
        (void)FT_GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial, description, &handle);

        std::printf("  [%u] ", static_cast<unsigned>(index));
        print_field(description, sizeof description);
        std::printf(" - ");
        print_field(serial, sizeof serial);
        std::printf(" (ID=0x%08X)\n", static_cast<unsigned>(id));
    }

    status = FT_Open(0, &g_ftHandle);
    if (status != FT_OK) {
        std::fprintf(stderr, "FT_Open failed: %d\n", static_cast<int>(status));
        return 1;
    }
    std::printf("\nDevice opened.\n");

    if (ft232h_init_mpsse() < 0) {
        (void)FT_Close(g_ftHandle);
        return 1;
    }

    std::uint32_t idcode = 0;
    if (jtag_reset_to_rti() < 0 || jtag_rti_to_shift_dr() < 0 || jtag_read_idcode(&idcode) < 0 ||
        jtag_shift_dr_to_rti() < 0) {
        std::fprintf(stderr, "JTAG Operation Error.\n");
        (void)FT_Close(g_ftHandle);
        return 1;
    }

    decode_idcode(idcode);
    if (stdout_failed()) {
        (void)FT_Close(g_ftHandle);
        return 1;
    }
    (void)FT_Close(g_ftHandle);
    return idcode == EXPECTED_IDCODE ? 0 : 2;
}
