// ppc405_jtag_idcode_eng: reads the IEEE 1149.1 IDCODE of an IBM STB02500
// (PowerPC 405) through an FT232H in MPSSE mode and checks it against the
// expected value.
//
// FT232H low data byte: bit 0 TCK, bit 1 TDI, bit 2 TDO, bit 3 TMS.
// Exit status: 0 the IDCODE matches, 2 it differs, 1 any failure before the report.
//
// The file reads top-down: the expected chip and the MPSSE commands, then the
// layers in order: device library boundary and MPSSE transport, FT232H
// initialisation, JTAG access, IDCODE report, driver.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d2xx.h"

// ---------------------------------------------------------------------------
// The expected chip and the MPSSE commands
// ---------------------------------------------------------------------------

namespace {

// The chip this tool expects, named once: its IDCODE, its maker, and the part
// with its core. The banner, the field notes and the verdict take their words
// from here, and the maker ID and part number noted are those of this IDCODE.
struct known_chip {
    std::uint32_t idcode;
    const char *maker;
    const char *part;
    const char *core;
};

constexpr known_chip EXPECTED_CHIP = {0x12955049u, "IBM", "STB02500", "PowerPC405"};
constexpr std::uint32_t EXPECTED_IDCODE = EXPECTED_CHIP.idcode;

// The IEEE 1149.1 fields of an IDCODE.
constexpr unsigned manufacturer_of(std::uint32_t idcode)
{
    return (idcode >> 1) & 0x7FFu;
}

constexpr unsigned part_number_of(std::uint32_t idcode)
{
    return (idcode >> 12) & 0xFFFFu;
}

constexpr unsigned version_of(std::uint32_t idcode)
{
    return (idcode >> 28) & 0xFu;
}

// The MPSSE commands this program sends, from the command set as published.
// Kept here, not shared with the emulator, so that the emulator judges the
// bytes on the wire on its own reading of the command set.
//
// Bits of a data-shifting opcode.
constexpr std::uint8_t MPSSE_OUT_ON_FALLING_EDGE = 0x01;
constexpr std::uint8_t MPSSE_BITS = 0x02; // a length in bits, else in bytes
constexpr std::uint8_t MPSSE_IN_ON_FALLING_EDGE = 0x04;
constexpr std::uint8_t MPSSE_LSB_FIRST = 0x08;
constexpr std::uint8_t MPSSE_OUT_TDI = 0x10;
constexpr std::uint8_t MPSSE_IN_TDO = 0x20;
constexpr std::uint8_t MPSSE_OUT_TMS = 0x40; // TMS from the data byte, its bit 7 held on TDI

// TMS levels clocked out, nothing read.
constexpr std::uint8_t MPSSE_TMS_OUT = MPSSE_OUT_TMS | MPSSE_LSB_FIRST | MPSSE_BITS | MPSSE_OUT_ON_FALLING_EDGE;
// TMS levels clocked out, TDO read on the rising edge.
constexpr std::uint8_t MPSSE_TMS_OUT_TDO_IN =
    MPSSE_OUT_TMS | MPSSE_IN_TDO | MPSSE_LSB_FIRST | MPSSE_BITS | MPSSE_OUT_ON_FALLING_EDGE;
// TDI bytes out, TDO read on the falling edge.
constexpr std::uint8_t MPSSE_BYTES_OUT_IN_FALLING =
    MPSSE_IN_TDO | MPSSE_OUT_TDI | MPSSE_LSB_FIRST | MPSSE_IN_ON_FALLING_EDGE | MPSSE_OUT_ON_FALLING_EDGE;
// TDI bits out, TDO read on the rising edge.
constexpr std::uint8_t MPSSE_BITS_OUT_IN_RISING =
    MPSSE_IN_TDO | MPSSE_OUT_TDI | MPSSE_LSB_FIRST | MPSSE_BITS | MPSSE_OUT_ON_FALLING_EDGE;

constexpr std::uint8_t MPSSE_SET_LOW_BYTE = 0x80; // value, direction
constexpr std::uint8_t MPSSE_LOOPBACK_OFF = 0x85;
constexpr std::uint8_t MPSSE_SET_CLOCK_DIVISOR = 0x86; // low byte, high byte
constexpr std::uint8_t MPSSE_DIVIDE_BY_5_OFF = 0x8A;   // 60 MHz engine clock

// Not an opcode: the command processor answers it with MPSSE_BAD_COMMAND and
// the byte itself.
constexpr std::uint8_t MPSSE_SYNC_PROBE = 0xAA;
constexpr std::uint8_t MPSSE_BAD_COMMAND = 0xFA;

// The JTAG pins of the low data byte.
constexpr std::uint8_t PIN_TCK = 0x01;
constexpr std::uint8_t PIN_TDI = 0x02;
constexpr std::uint8_t PIN_TMS = 0x08;

// TCK = 60 MHz / ((1 + divisor) * 2) = 1 MHz.
constexpr unsigned TCK_DIVISOR = 29;

} // namespace

// ---------------------------------------------------------------------------
// Device library boundary and MPSSE transport
// ---------------------------------------------------------------------------

// The one open device: set by FT_Open in main, closed by main on every path.
FT_HANDLE g_ftHandle = nullptr;

namespace {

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

    // An engine in step answers the probe with 0xFA 0xAA.
    const std::uint8_t sync[1] = {MPSSE_SYNC_PROBE};
    if (mpsse_write(sync, sizeof sync) < 0) {
        return -1;
    }
    sleep_ms(20);
    std::uint8_t echo[2] = {0, 0};
    if (mpsse_read(echo, sizeof echo) < 0) {
        return -1;
    }
    if (echo[0] != MPSSE_BAD_COMMAND || echo[1] != MPSSE_SYNC_PROBE) {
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
        MPSSE_DIVIDE_BY_5_OFF,
        MPSSE_LOOPBACK_OFF, // TDI-to-TDO loopback off
        MPSSE_SET_CLOCK_DIVISOR,
        TCK_DIVISOR & 0xFF,
        TCK_DIVISOR >> 8,
        MPSSE_SET_LOW_BYTE, // TMS high, TCK and TDI low; TCK, TDI, TMS outputs
        PIN_TMS,
        PIN_TCK | PIN_TDI | PIN_TMS,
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
    const std::uint8_t command[3] = {MPSSE_TMS_OUT, static_cast<std::uint8_t>(count - 1), pattern};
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
        MPSSE_BYTES_OUT_IN_FALLING, 0x02, 0x00, 0x00, 0x00, 0x00, // 3 bytes (length - 1), TDI 0
        MPSSE_BITS_OUT_IN_RISING,   0x06, 0x00,                   // 7 bits (length - 1), TDI 0
        MPSSE_TMS_OUT_TDO_IN,       0x00, 0x81,                   // 1 bit with TMS 1 and TDI 1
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

    const unsigned manufacturer = manufacturer_of(idcode);
    const unsigned part_number = part_number_of(idcode);

    // Each note looks at its own field only.
    std::printf("Manufacturer ID : 0x%03X", manufacturer);
    if (manufacturer == manufacturer_of(EXPECTED_IDCODE)) {
        std::printf(" (%s)", EXPECTED_CHIP.maker);
    }
    std::printf("\n");

    std::printf("Part number     : 0x%04X", part_number);
    if (part_number == part_number_of(EXPECTED_IDCODE)) {
        std::printf(" (%s / %s)", EXPECTED_CHIP.core, EXPECTED_CHIP.part);
    }
    std::printf("\n");

    std::printf("Version         : 0x%X\n", version_of(idcode));

    if (idcode == EXPECTED_IDCODE) {
        std::printf("\n[OK] IDCODE Matches expectations 0x%08X (%s %s %s)\n", static_cast<unsigned>(EXPECTED_IDCODE),
                    EXPECTED_CHIP.maker, EXPECTED_CHIP.part, EXPECTED_CHIP.core);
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

    std::printf("JTAG IDCODE Reader - %s %s %s via FT232H\n", EXPECTED_CHIP.maker, EXPECTED_CHIP.part,
                EXPECTED_CHIP.core);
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
