/*
 * Builds the exact text expected from the program out of small pieces, so that tests can compare
 * whole outputs. The output_through functions form a chain in which each adds one progress line to
 * the result of the one before, starting from the banner and a listing. Reports are put together
 * from an IDCODE's fields by report_of, with exit_status_of giving the status that belongs to
 * them. The functions keep no state and end their messages with a newline, so results can be
 * joined directly.
 */
#include "support/program_oracle.h"

#include "support/text.h"

namespace oracle {

using test_support::format;

std::string devices_found(const std::string &count)
{
    return "FTDI devices found: " + count + "\n";
}

std::string listing_line(const std::string &index, const std::string &description, const std::string &serial,
                         const std::string &id)
{
    return "  [" + index + "] " + description + " - " + serial + " (ID=" + id + ")\n";
}

std::string shown_field(const char *text, std::size_t size)
{
    std::string shown;
    // The bound is tested before the byte is read, so a field that fills all `size` bytes without
    // a terminator is not read past its end.
    for (std::size_t at = 0; at < size && text[at] != '\0'; ++at) {
        // Where char is signed, a byte such as 0xE9 would be negative and print as \xFFFFFFE9; as
        // unsigned it gives \xE9.
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        shown += byte >= 0x20 && byte <= 0x7E ? std::string(1, static_cast<char>(byte)) : format("\\x%02X", byte);
    }
    return shown;
}

std::string default_listing()
{
    return devices_found("1") + listing_line("0", default_description, default_serial, "0x04036014");
}

std::string output_through_open(const std::string &listing)
{
    return banner + listing + device_opened;
}

std::string output_through_sync(const std::string &listing)
{
    return output_through_open(listing) + mpsse_synchronized;
}

std::string output_through_init(const std::string &listing)
{
    return output_through_sync(listing) + ft232h_initialized;
}

std::string output_through_tap_reset(const std::string &listing)
{
    return output_through_init(listing) + tap_reset;
}

std::string decoded_report(const std::string &raw, const std::string &manufacturer, const std::string &part,
                           const std::string &version, const std::string &verdict)
{
    return "\n=== Decoding IDCODE ===\n"
           "Raw IDCODE      : " +
           raw +
           "\n"
           "Manufacturer ID : " +
           manufacturer +
           "\n"
           "Part number     : " +
           part +
           "\n"
           "Version         : " +
           version + "\n" + verdict;
}

std::string even_report(const std::string &raw)
{
    return "\n=== Decoding IDCODE ===\n"
           "Raw IDCODE      : " +
           raw +
           "\n"
           "WARNING: bit[0] = 0; the device may not support this. IDCODE\n"
           "(Meaning 0xFFFFFFFF or 0x00000000 means BYPASS or absence of the device)\n";
}

std::string match_verdict()
{
    return "\n[OK] IDCODE Matches expectations 0x12955049 (IBM STB02500 PowerPC405)\n";
}

std::string mismatch_verdict(const std::string &raw)
{
    return "\n[!!] IDCODE " + raw + " Does NOT match expectations " + expected_idcode_text + "\n";
}

// Put together from the constants without decoding anything, which makes it an independent check
// on report_of(expected_idcode): both give the same text.
std::string expected_idcode_report()
{
    return decoded_report(expected_idcode_text, expected_maker_field, expected_part_field,
                          format("0x%X", expected_version), match_verdict());
}

std::string report_of(std::uint32_t idcode)
{
    const std::string raw = format("0x%08X", static_cast<unsigned>(idcode));
    // Bit 0 decides the form of the report before any field is decoded, so 0x00000000 gets the
    // warning and no verdict.
    if ((idcode & 1u) == 0) {
        return even_report(raw);
    }
    // For 0x12955049 the shifts and masks give manufacturer 0x024, part 0x2955 and version 0x1;
    // bit 0 belongs to none of them.
    const unsigned manufacturer = (idcode >> 1) & 0x7FFu;
    const unsigned part_number = (idcode >> 12) & 0xFFFFu;
    const unsigned version = idcode >> 28;
    // Each note depends on its own field, while the verdict compares the whole value. 0x22955049
    // thus keeps both the IBM and the PowerPC405 notes, shows version 0x2 and still ends in the
    // mismatch line.
    return decoded_report(raw,
                          manufacturer == expected_maker_id ? expected_maker_field : format("0x%03X", manufacturer),
                          part_number == expected_part_number ? expected_part_field : format("0x%04X", part_number),
                          format("0x%X", version), idcode == expected_idcode ? match_verdict() : mismatch_verdict(raw));
}

// An even IDCODE gives 2 just as an odd one that does not match.
int exit_status_of(std::uint32_t idcode)
{
    return idcode == expected_idcode ? 0 : 2;
}

std::string devices_not_found(std::int32_t status)
{
    return format("FTDI devices not found.(FT_CreateDeviceInfoList: %d)\n", static_cast<int>(status));
}

std::string open_failed(std::int32_t status)
{
    return format("FT_Open failed: %d\n", static_cast<int>(status));
}

std::string ft_error(std::int32_t status, int line, const std::string &call_text)
{
    return format("FT error %d at line %d: %s\n", static_cast<int>(status), line, call_text.c_str());
}

std::string write_error(std::int32_t status, std::uint32_t written, std::uint32_t expected)
{
    return format("FT_Write error: status=%d written=%u expected=%u\n", static_cast<int>(status),
                  static_cast<unsigned>(written), static_cast<unsigned>(expected));
}

std::string read_error(std::int32_t status)
{
    return format("FT_Read error: %d\n", static_cast<int>(status));
}

std::string read_timeout(std::uint32_t got, std::uint32_t expected)
{
    return format("mpsse_read timeout: got %u, expected %u\n", static_cast<unsigned>(got),
                  static_cast<unsigned>(expected));
}

// Both bytes are printed with two digits, so 0x0A appears as 0x0A and not 0xA.
std::string sync_failed(std::uint8_t first, std::uint8_t second)
{
    return format("MPSSE sync failed: 0x%02X 0x%02X\n", first, second);
}

// The two echo bytes are fixed text because this message is for a correct echo followed by extra
// data; `more` counts only the bytes after it.
std::string sync_surplus(std::uint32_t more)
{
    return format("MPSSE sync failed: 0xFA 0xAA then %u more byte(s)\n", static_cast<unsigned>(more));
}

std::string stdout_write_error(const std::string &reason)
{
    return "stdout write error: " + reason + "\n";
}

} // namespace oracle
