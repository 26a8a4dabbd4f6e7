// The emulated program run as a process, one scenario per case: its whole
// standard output, its whole standard error, its exit status and every
// driver call it made, each compared with what the program must do.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "expected_run.h"
#include "program_process.h"
#include "support/program_oracle.h"
#include "support/text.h"

namespace program_test {
namespace {

// Virtual time makes a 5-second silent adapter take milliseconds; the limit
// only catches a hang.
const unsigned time_limit_seconds = 60;

struct scenario_case {
    std::string name;
    std::string scenario; // the emulator's scenario text; empty: the default board
    std::string stdout_text;
    std::string stderr_text;
    int exit_status = 0;
    trace_plan trace;
};

void PrintTo(const scenario_case &c, std::ostream *out)
{
    *out << c.name;
}

std::string joined_lines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

// A library call of the initialisation failing with `status` as the scenario
// writes it, which the program prints as `printed` (signed) and the trace
// shows as `traced` (unsigned).
scenario_case init_call_failing(const std::string &name, const std::string &fault, const std::string &status,
                                const std::string &printed, const std::string &traced, const std::string &step,
                                const std::string &call_text)
{
    scenario_case c;
    c.name = name;
    c.scenario = "fault call=" + fault + " status=" + status;
    c.stdout_text = output_through_open();
    c.stderr_text = ft_error(printed, call_text);
    c.exit_status = 1;
    c.trace = {step, {{step, {faulted(step, traced)}}}};
    return c;
}

// The good run, except that the scan's reply carries `bytes`.
trace_plan scan_reply(const std::string &bytes)
{
    return {"", {{"scan read", joined({idle_polls(scan_reply_idle_polls), poll_and_read(5, 5, bytes)})}}};
}

// One device whose EEPROM texts the scenario gives (with \xHH for a byte):
// as the driver hands them over (`description`, `serial`, for the trace) and
// as the listing must show them.
scenario_case device_strings(const std::string &name, const std::string &device_items, const std::string &description,
                             const std::string &serial, const std::string &shown_description,
                             const std::string &shown_serial)
{
    scenario_case c;
    c.name = name;
    c.scenario = "device " + device_items;
    c.stdout_text =
        output_through_open(devices_found("1") + listing_line("0", shown_description, shown_serial, "0x04036014")) +
        mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report();
    c.exit_status = 0;
    c.trace = {"", {{"listing", {detail_line("0", "0x00000011", serial, description)}}}};
    return c;
}

// The sync echo arrives followed by `extra` (the scenario's byte list); the
// poll finds `waiting` bytes, the read takes the echo, and the queue still
// holds `more`.
scenario_case sync_echo_with_more(const std::string &name, const std::string &extra, unsigned waiting,
                                  const std::string &echo, unsigned more)
{
    scenario_case c;
    c.name = name;
    c.scenario = "fault reply=1 extra=" + extra;
    c.stdout_text = output_through_open();
    c.stderr_text = oracle::sync_surplus(more);
    c.exit_status = 1;
    c.trace = {"sync read",
               {{"sync read", joined({poll_and_read(waiting, 2, echo),
                                      {"FT_GetQueueStatus -> 0 waiting=" + std::to_string(more)}})}}};
    return c;
}

std::vector<scenario_case> cases()
{
    const std::string full_run = output_through_tap_reset();
    // The scan's reply one byte a latency period.
    const std::vector<std::string> scan_reply_byte_by_byte =
        joined({idle_polls(scan_reply_idle_polls), poll_and_read(1, 1, "49"), idle_polls(1), poll_and_read(1, 1, "50"),
                idle_polls(1), poll_and_read(1, 1, "95"), idle_polls(1), poll_and_read(1, 1, "24"), idle_polls(1),
                poll_and_read(1, 1, "00")});
    std::vector<scenario_case> table = {
        {"expected_idcode", "", full_run + expected_idcode_report(), "", 0, {}},

        // Device 0 is the only one wired to the expected chip: the report shows it
        // was the one opened.
        {"three_devices_listed_first_opened",
         "device description=\"Lab adapter A\" serial=FTA00001 location=0x21\n"
         "device description=\"Lab adapter B\" serial=FTB00002 location=0x22\n"
         "tap idcode=0x22955049\n"
         "device description=\"Lab adapter C\" serial=FTC00003 location=0x23\n"
         "target none\n",
         output_through_open(devices_found("3") + listing_line("0", "Lab adapter A", "FTA00001", "0x04036014") +
                             listing_line("1", "Lab adapter B", "FTB00002", "0x04036014") +
                             listing_line("2", "Lab adapter C", "FTC00003", "0x04036014")) +
             mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report(),
         "",
         0,
         {"",
          {{"enumerate", {call_line("FT_CreateDeviceInfoList", "0", "count=3")}},
           {"listing",
            {detail_line("0", "0x00000021", "FTA00001", "Lab adapter A"),
             detail_line("1", "0x00000022", "FTB00002", "Lab adapter B"),
             detail_line("2", "0x00000023", "FTC00003", "Lab adapter C")}}}}},

        // An FT2232H is two devices to D2XX; device 0 is interface A, whose
        // chain alone holds an STB02500.
        {"ft2232h_listed_as_two_interface_a_opened",
         "device chip=ft2232h; interface B; tap idcode=0x22955049",
         output_through_open(devices_found("2") + listing_line("0", "Dual RS232-HS A", "FT2JTAG1A", "0x04036010") +
                             listing_line("1", "Dual RS232-HS B", "FT2JTAG1B", "0x04036010")) +
             mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report(),
         "",
         0,
         {"",
          {{"enumerate", {call_line("FT_CreateDeviceInfoList", "0", "count=2")}},
           {"listing",
            {call_line("FT_GetDeviceInfoDetail 0", "0",
                       "flags=0x00000002 type=6 id=0x04036010 location=0x00000011 serial=\"FT2JTAG1A\" "
                       "description=\"Dual RS232-HS A\""),
             call_line("FT_GetDeviceInfoDetail 1", "0",
                       "flags=0x00000002 type=6 id=0x04036010 location=0x00000012 serial=\"FT2JTAG1B\" "
                       "description=\"Dual RS232-HS B\"")}}}}},
        // A serial console cable enumerated before the adapter is listed
        // after it, as the Linux layer lists: the chips with an MPSSE first,
        // so device 0, the one opened, is the FT232H.
        {"console_cable_listed_after_the_adapter",
         "device chip=ft232r; device",
         output_through_open(devices_found("2") + listing_line("0", "Single RS232-HS", "FT5JTAG1", "0x04036014") +
                             listing_line("1", "FT232R USB UART", "A5CONS1", "0x04036001")) +
             mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report(),
         "",
         0,
         {"",
          {{"enumerate", {call_line("FT_CreateDeviceInfoList", "0", "count=2")}},
           {"listing",
            {detail_line("0", "0x00000012", "FT5JTAG1", "Single RS232-HS"),
             call_line("FT_GetDeviceInfoDetail 1", "0",
                       "flags=0x00000000 type=5 id=0x04036001 location=0x00000011 serial=\"A5CONS1\" "
                       "description=\"FT232R USB UART\"")}}}}},
        // Behind a USB 1.1 hub nothing changes for a D2XX program but the
        // high-speed flag.
        {"full_speed_adapter",
         "device speed=full",
         full_run + expected_idcode_report(),
         "",
         0,
         {"",
          {{"listing",
            {call_line("FT_GetDeviceInfoDetail 0", "0",
                       "flags=0x00000000 type=8 id=0x04036014 location=0x00000011 serial=\"FT5JTAG1\" "
                       "description=\"Single RS232-HS\"")}}}}},
        {"no_device",
         "devices none",
         banner,
         oracle::devices_not_found(0),
         1,
         {"enumerate", {{"enumerate", {call_line("FT_CreateDeviceInfoList", "0", "count=0")}}}, false}},
        {"enumeration_fails",
         "fault call=FT_CreateDeviceInfoList status=4",
         banner,
         oracle::devices_not_found(4),
         1,
         {"enumerate", {{"enumerate", {faulted("enumerate", "4")}}}, false}},
        {"open_fails",
         "fault call=FT_Open status=3",
         banner + default_listing(),
         oracle::open_failed(3),
         1,
         {"open", {{"open", {faulted("open", "3")}}}, false}},

        init_call_failing("reset_device_fails", "FT_ResetDevice", "4", "4", "4", "FT_ResetDevice",
                          "FT_ResetDevice(g_ftHandle)"),
        init_call_failing("usb_parameters_fail_all_ones_status", "FT_SetUSBParameters", "0xFFFFFFFF", "-1",
                          "4294967295", "FT_SetUSBParameters", "FT_SetUSBParameters(g_ftHandle, 65536, 65536)"),
        init_call_failing("chars_fail", "FT_SetChars", "17", "17", "17", "FT_SetChars",
                          "FT_SetChars(g_ftHandle, 0, 0, 0, 0)"),
        init_call_failing("timeouts_fail_top_bit_status", "FT_SetTimeouts", "0x80000000", "-2147483648", "2147483648",
                          "FT_SetTimeouts", "FT_SetTimeouts(g_ftHandle, 3000, 3000)"),
        init_call_failing("latency_timer_fails", "FT_SetLatencyTimer", "6", "6", "6", "FT_SetLatencyTimer",
                          "FT_SetLatencyTimer(g_ftHandle, 1)"),
        init_call_failing("flow_control_fails", "FT_SetFlowControl", "18", "18", "18", "FT_SetFlowControl",
                          "FT_SetFlowControl(g_ftHandle, FT_FLOW_RTS_CTS, 0, 0)"),
        init_call_failing("bit_mode_reset_fails", "FT_SetBitMode n=1", "1", "1", "1", "FT_SetBitMode reset",
                          "FT_SetBitMode(g_ftHandle, 0x00, 0x00)"),
        init_call_failing("bit_mode_mpsse_fails", "FT_SetBitMode n=2", "17", "17", "17", "FT_SetBitMode MPSSE",
                          "FT_SetBitMode(g_ftHandle, 0x00, 0x02)"),
        init_call_failing("purge_fails", "FT_Purge", "4", "4", "4", "FT_Purge",
                          "FT_Purge(g_ftHandle, FT_PURGE_RX | FT_PURGE_TX)"),

        // The device unplugged right after the open: the first checked call
        // sees it, and the close is still made, its status ignored.
        {"device_gone_after_open",
         "fault gone=4",
         output_through_open(),
         ft_error("4", "FT_ResetDevice(g_ftHandle)"),
         1,
         {"FT_ResetDevice",
          {{"FT_ResetDevice", {call_line("FT_ResetDevice", "4")}}, {"close", {call_line("FT_Close", "4")}}}}},

        {"sync_write_fails",
         "fault call=FT_Write n=1 status=4",
         output_through_open(),
         oracle::write_error(4, 0, 1),
         1,
         {"sync write", {{"sync write", {faulted_write("sync write", "4", "0")}}}}},
        {"sync_write_takes_nothing",
         "fault call=FT_Write n=1 short=0",
         output_through_open(),
         oracle::write_error(0, 0, 1),
         1,
         {"sync write", {{"sync write", {faulted_write("sync write", "0", "0")}}}}},
        // The written count is cleared before the call: a failed write that
        // stores no count shows 0 taken.
        {"sync_write_fails_and_stores_no_count",
         "fault call=FT_Write n=1 nowrite status=4",
         output_through_open(),
         oracle::write_error(4, 0, 1),
         1,
         {"sync write", {{"sync write", {faulted("sync write", "4")}}}}},
        {"sync_reply_never_comes",
         "fault reply=1 withhold",
         output_through_open(),
         oracle::read_timeout(0, 2),
         1,
         {"sync read", {{"sync read", idle_polls(5000)}}}},
        {"sync_reply_one_byte_only",
         "fault reply=1 cut=1",
         output_through_open(),
         oracle::read_timeout(1, 2),
         1,
         {"sync read", {{"sync read", joined({poll_and_read(1, 1, "FA"), idle_polls(5000)})}}}},
        {"sync_reply_wrong_echo",
         "fault reply=1 corrupt=1:0xAB",
         output_through_open(),
         oracle::sync_failed(0xFA, 0xAB),
         1,
         {"sync read", {{"sync read", poll_and_read(2, 2, "FA AB")}}}},
        {"sync_read_fails",
         "fault call=FT_Read n=1 status=4",
         output_through_open(),
         oracle::read_error(4),
         1,
         {"sync read", {{"sync read", {"FT_GetQueueStatus -> 0 waiting=2", "FT_Read 2 -> 4 (fault)"}}}}},
        // A queue query that fails and stores no count reads as an empty queue.
        {"queue_query_fails_and_stores_nothing",
         "fault call=FT_GetQueueStatus nowrite status=4",
         output_through_open(),
         oracle::read_timeout(0, 2),
         1,
         {"sync read",
          {{"sync read",
            joined(std::vector<std::vector<std::string>>(5000, {"FT_GetQueueStatus -> 4 (fault)", "Sleep 1"}))}}}},

        // The count is cleared before every query, not once per read: a query
        // that fails between two pieces of a reply must not repeat the count
        // the one before it found.
        {"queue_query_fails_between_reply_pieces",
         "fault reply=2 pieces=5; fault call=FT_GetQueueStatus n=6 nowrite status=4",
         full_run + expected_idcode_report(),
         "",
         0,
         {"",
          {{"scan read", joined({idle_polls(scan_reply_idle_polls),
                                 poll_and_read(1, 1, "49"),
                                 {"FT_GetQueueStatus -> 4 (fault)", "Sleep 1"},
                                 poll_and_read(1, 1, "50"),
                                 idle_polls(1),
                                 poll_and_read(1, 1, "95"),
                                 idle_polls(1),
                                 poll_and_read(1, 1, "24"),
                                 idle_polls(1),
                                 poll_and_read(1, 1, "00")})}}}},

        {"setup_write_fails",
         "fault call=FT_Write n=2 status=4",
         output_through_sync(),
         oracle::write_error(4, 0, 8),
         1,
         {"setup write", {{"setup write", {faulted_write("setup write", "4", "0")}}}}},
        {"setup_write_short",
         "fault call=FT_Write n=2 short=5",
         output_through_sync(),
         oracle::write_error(0, 5, 8),
         1,
         {"setup write", {{"setup write", {faulted_write("setup write", "0", "5")}}}}},

        {"tap_reset_write_fails",
         "fault call=FT_Write n=3 status=4",
         output_through_init(),
         oracle::write_error(4, 0, 3) + jtag_error,
         1,
         {"reset write", {{"reset write", {faulted_write("reset write", "4", "0")}}}}},
        {"shift_dr_write_fails",
         "fault call=FT_Write n=4 status=10",
         full_run,
         oracle::write_error(10, 0, 3) + jtag_error,
         1,
         {"shift-dr write", {{"shift-dr write", {faulted_write("shift-dr write", "10", "0")}}}}},
        {"scan_write_fails",
         "fault call=FT_Write n=5 status=4",
         full_run,
         oracle::write_error(4, 0, 12) + jtag_error,
         1,
         {"scan write", {{"scan write", {faulted_write("scan write", "4", "0")}}}}},
        {"scan_reply_never_comes",
         "fault reply=2 withhold",
         full_run,
         oracle::read_timeout(0, 5) + jtag_error,
         1,
         {"scan read", {{"scan read", idle_polls(5000)}}}},
        // The idle budget is one per read: the polls before the first bytes
        // count against it.
        {"scan_reply_cut_short",
         "fault reply=2 cut=3",
         full_run,
         oracle::read_timeout(3, 5) + jtag_error,
         1,
         {"scan read",
          {{"scan read", joined({idle_polls(scan_reply_idle_polls), poll_and_read(3, 3, "49 50 95"),
                                 idle_polls(5000 - scan_reply_idle_polls)})}}}},
        {"scan_read_fails",
         "fault call=FT_Read n=2 status=4",
         full_run,
         oracle::read_error(4) + jtag_error,
         1,
         {"scan read",
          {{"scan read", joined({idle_polls(scan_reply_idle_polls),
                                 {"FT_GetQueueStatus -> 0 waiting=5", "FT_Read 5 -> 4 (fault)"}})}}}},
        // The IDCODE was read, but the TAP did not get back to Run-Test/Idle:
        // nothing is reported.
        {"return_to_idle_write_fails",
         "fault call=FT_Write n=6 status=4",
         full_run,
         oracle::write_error(4, 0, 3) + jtag_error,
         1,
         {"rti write", {{"rti write", {faulted_write("rti write", "4", "0")}}}}},

        // Each piece comes one latency period (one empty poll) after the one
        // before; the read gathers them in order.
        {"scan_reply_in_pieces",
         "fault reply=2 pieces=5",
         full_run + expected_idcode_report(),
         "",
         0,
         {"", {{"scan read", scan_reply_byte_by_byte}}}},
        // More pieces than bytes cannot be: the reply comes whole, and the
        // fault says it never took effect, which fails the run.
        {"scan_reply_in_more_pieces_than_bytes",
         "fault reply=2 pieces=6",
         full_run + expected_idcode_report(),
         "ft232h-emu: 'fault reply=2 pieces=6' never took effect\n",
         64,
         {}},
        // Only the reply's five bytes are asked for; the two after it stay queued.
        {"scan_reply_bytes_beyond_it_stay_queued",
         "fault reply=2 extra=0x11,0x22",
         full_run + expected_idcode_report(),
         "",
         0,
         {"",
          {{"scan read", joined({idle_polls(scan_reply_idle_polls),
                                 poll_and_read(7, 5, test_support::hex(oracle::expected_scan_reply))})}}}},

        {"version_differs", "tap idcode=0x22955049",
         full_run + decoded_report("0x22955049", oracle::expected_maker_field, oracle::expected_part_field, "0x2",
                                   mismatch_verdict("0x22955049")),
         "", 2, scan_reply("49 50 95 44 00")},
        {"manufacturer_differs", "tap idcode=0x1295504B",
         full_run +
             decoded_report("0x1295504B", "0x025", oracle::expected_part_field, "0x1", mismatch_verdict("0x1295504B")),
         "", 2, scan_reply("4B 50 95 24 00")},
        {"part_differs", "tap idcode=0x12956049",
         full_run + decoded_report("0x12956049", oracle::expected_maker_field, "0x2956", "0x1",
                                   mismatch_verdict("0x12956049")),
         "", 2, scan_reply("49 60 95 24 00")},
        // Bit 31 comes alone in the top bit of the last reply byte.
        {"top_bit_set", "tap idcode=0x92955049",
         full_run + decoded_report("0x92955049", oracle::expected_maker_field, oracle::expected_part_field, "0x9",
                                   mismatch_verdict("0x92955049")),
         "", 2, scan_reply("49 50 95 24 80")},
        {"no_target_tdo_high", "target none",
         full_run + decoded_report("0xFFFFFFFF", "0x7FF", "0xFFFF", "0xF", mismatch_verdict("0xFFFFFFFF")), "", 2,
         scan_reply("FF FF FF FE 80")},
        {"tdo_stuck_low", "target tdo-low", full_run + even_report("0x00000000"), "", 2, scan_reply("00 00 00 00 00")},
        {"even_idcode", "tap idcode=0x12955048", full_run + even_report("0x12955048"), "", 2,
         scan_reply("48 50 95 24 00")},

        // Bit 0 of the fourth reply byte and bits 0-6 of the fifth carry no
        // IDCODE bit.
        {"unused_bit_of_fourth_reply_byte_ignored", "fault reply=2 corrupt=3:0x25", full_run + expected_idcode_report(),
         "", 0, scan_reply("49 50 95 25 00")},
        {"unused_bits_of_fifth_reply_byte_ignored", "fault reply=2 corrupt=4:0x7F", full_run + expected_idcode_report(),
         "", 0, scan_reply("49 50 95 24 7F")},

        // A driver that keeps reporting bytes it never delivers: each empty
        // read costs an idle poll, so the read still gives up.
        {"read_reports_bytes_it_never_delivers",
         "fault call=FT_Read nowrite",
         output_through_open(),
         oracle::read_timeout(0, 2),
         1,
         {"sync read",
          {{"sync read", joined(std::vector<std::vector<std::string>>(
                             5000, {"FT_GetQueueStatus -> 0 waiting=2", "FT_Read 2 -> 0 (fault)", "Sleep 1"}))}}}},
        // The returned count is cleared before every read: a read after a good
        // one that delivers nothing costs a poll, and the next read gets it all.
        {"scan_read_once_delivers_nothing",
         "fault call=FT_Read n=2 nowrite",
         full_run + expected_idcode_report(),
         "",
         0,
         {"",
          {{"scan read", joined({idle_polls(scan_reply_idle_polls),
                                 {"FT_GetQueueStatus -> 0 waiting=5", "FT_Read 5 -> 0 (fault)", "Sleep 1"},
                                 poll_and_read(5, 5, test_support::hex(oracle::expected_scan_reply))})}}}},
        // A detail call that writes nothing back must not list stale bytes.
        {"device_detail_writes_nothing",
         "fault call=FT_GetDeviceInfoDetail nowrite status=18",
         output_through_open(devices_found("1") + listing_line("0", "", "", "0x00000000")) + mpsse_synchronized +
             ft232h_initialized + tap_reset + expected_idcode_report(),
         "",
         0,
         {"", {{"listing", {"FT_GetDeviceInfoDetail 0 -> 18 (fault)"}}}}},
        // A detail call that fills both text fields to their last byte: the
        // listing shows all 64 description and 16 serial characters, and
        // nothing of what lies beyond them.
        {"device_detail_texts_unterminated",
         "fault call=FT_GetDeviceInfoDetail unterminated",
         output_through_open(devices_found("1") + listing_line("0", "Single RS232-HS" + std::string(49, '#'),
                                                               "FT5JTAG1########", "0x04036014")) +
             mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report(),
         "",
         0,
         {"",
          {{"listing",
            {detail_line("0", "0x00000011", "FT5JTAG1########", "Single RS232-HS" + std::string(49, '#')) +
             " (fault)"}}}}},
        // The second device's call writes nothing after the first filled the
        // same fields: its line must not show the first device's text.
        {"second_device_detail_writes_nothing",
         "device description=\"Lab adapter A\" serial=FTA00001 location=0x21\n"
         "device description=\"Lab adapter B\" serial=FTB00002 location=0x22\n"
         "fault call=FT_GetDeviceInfoDetail n=2 nowrite status=18\n",
         output_through_open(devices_found("2") + listing_line("0", "Lab adapter A", "FTA00001", "0x04036014") +
                             listing_line("1", "", "", "0x00000000")) +
             mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report(),
         "",
         0,
         {"",
          {{"enumerate", {call_line("FT_CreateDeviceInfoList", "0", "count=2")}},
           {"listing",
            {detail_line("0", "0x00000021", "FTA00001", "Lab adapter A"), "FT_GetDeviceInfoDetail 1 -> 18 (fault)"}}}}},

        // A fault that never took effect is said at exit, after everything
        // the program printed, and the run ends with 64 whatever status it
        // was ending with: a test resting on it cannot pass for the wrong
        // reason.
        {"fault_for_a_reply_never_made",
         "fault reply=99 withhold",
         full_run + expected_idcode_report(),
         "ft232h-emu: 'fault reply=99 withhold' never took effect\n",
         64,
         {}},
        {"short_write_longer_than_every_write",
         "fault call=FT_Write short=99999",
         full_run + expected_idcode_report(),
         "ft232h-emu: 'fault call=FT_Write short=99999' never took effect\n",
         64,
         {"",
          {{"sync write", {faulted_write("sync write", "0", "1"), "Sleep 20"}},
           {"setup write", {faulted_write("setup write", "0", "8"), "Sleep 20"}},
           {"reset write", {faulted_write("reset write", "0", "3")}},
           {"shift-dr write", {faulted_write("shift-dr write", "0", "3")}},
           {"scan write", {faulted_write("scan write", "0", "12")}},
           {"rti write", {faulted_write("rti write", "0", "3")}}}}},
        {"fault_for_a_call_never_made",
         "fault call=FT_Read n=99 status=4",
         full_run + expected_idcode_report(),
         "ft232h-emu: 'fault call=FT_Read n=99 status=4' never took effect\n",
         64,
         {}},
        {"open_fault_for_a_fifth_open",
         "fault call=FT_Open n=5 status=3",
         full_run + expected_idcode_report(),
         "ft232h-emu: 'fault call=FT_Open n=5 status=3' never took effect\n",
         64,
         {}},
        {"departure_after_the_last_call",
         "fault gone=99",
         full_run + expected_idcode_report(),
         "ft232h-emu: 'fault gone=99' never took effect\n",
         64,
         {}},
        // A run that fails or reports another chip ends with 64 as well, each
        // fault said on a line of its own.
        {"faults_never_made_on_a_differing_chip", "tap idcode=0x22955049; fault gone=99; fault reply=99 withhold",
         full_run + decoded_report("0x22955049", oracle::expected_maker_field, oracle::expected_part_field, "0x2",
                                   mismatch_verdict("0x22955049")),
         "ft232h-emu: 'fault gone=99' never took effect\n"
         "ft232h-emu: 'fault reply=99 withhold' never took effect\n",
         64, scan_reply("49 50 95 44 00")},
        {"open_fault_without_a_device",
         "devices none; fault call=FT_Open status=3",
         banner,
         oracle::devices_not_found(0) + "ft232h-emu: 'fault call=FT_Open status=3' never took effect\n",
         64,
         {"enumerate", {{"enumerate", {call_line("FT_CreateDeviceInfoList", "0", "count=0")}}}, false}},

        // The adapter's EEPROM texts are anyone's to write: only printable
        // ASCII reaches the terminal as it stands, every other byte as \xHH.
        device_strings("device_strings_escape_sequences", R"(description="\x1B[8mhidden\x1B[0m" serial="\x1B]0;x\x07")",
                       "\x1B[8mhidden\x1B[0m", "\x1B]0;x\x07", R"(\x1B[8mhidden\x1B[0m)", R"(\x1B]0;x\x07)"),
        device_strings("device_strings_carriage_return_and_backspace", R"(description="Good\x0D\x08Bad")",
                       "Good\r\bBad", "FT5JTAG1", R"(Good\x0D\x08Bad)", "FT5JTAG1"),
        // The driver's field holds the text up to the NUL.
        device_strings("device_strings_nul_inside_ends_the_text", R"(description="FT232H\x00secret")", "FT232H",
                       "FT5JTAG1", "FT232H", "FT5JTAG1"),
        device_strings("device_strings_delete_and_control_byte", R"(serial="SN\x7F\x01")", "Single RS232-HS",
                       "SN\x7F\x01", "Single RS232-HS", R"(SN\x7F\x01)"),
        device_strings("device_strings_bytes_above_ascii", R"(description="Caf\xE9 \x80\xFF")", "Caf\xE9 \x80\xFF",
                       "FT5JTAG1", R"(Caf\xE9 \x80\xFF)", "FT5JTAG1"),
        device_strings("device_strings_printable_stay_as_they_are", R"(description="C:\lab ~{adapter}|" serial="A\\B")",
                       R"(C:\lab ~{adapter}|)", R"(A\\B)", R"(C:\lab ~{adapter}|)", R"(A\\B)"),
        // A field filled to its last byte with no terminator, a control
        // sequence in it: escaped, and still nothing beyond the field.
        {"device_strings_unterminated_with_escape_sequence",
         "device description=\"\\x1B[2J\"; fault call=FT_GetDeviceInfoDetail unterminated",
         output_through_open(devices_found("1") +
                             listing_line("0", R"(\x1B[2J)" + std::string(60, '#'), "FT5JTAG1########", "0x04036014")) +
             mpsse_synchronized + ft232h_initialized + tap_reset + expected_idcode_report(),
         "",
         0,
         {"",
          {{"listing",
            {detail_line("0", "0x00000011", "FT5JTAG1########", "\x1B[2J" + std::string(60, '#')) + " (fault)"}}}}},

        // Bytes waiting beyond the sync echo: the link is out of step, and
        // every later reply would be read shifted.
        sync_echo_with_more("sync_echo_with_one_more_byte", "0x55", 3, test_support::hex(oracle::sync_echo), 1),
        sync_echo_with_more("sync_echo_with_more_bytes_among_them_0xFA", "0xFA,0xAA,0x00", 5,
                            test_support::hex(oracle::sync_echo), 3),
    };
    return table;
}

class program_scenario : public ::testing::TestWithParam<scenario_case> {};

TEST_P(program_scenario, runs_as_it_must)
{
    const scenario_case &c = GetParam();
    std::map<std::string, std::string> environment = {{"FT232H_EMU_CLOCK", "virtual"}};
    if (!c.scenario.empty()) {
        environment["FT232H_EMU_SCENARIO"] = c.scenario;
    }
    const program_run run = run_program(PROGRAM_EXECUTABLE, environment, time_limit_seconds);
    ASSERT_TRUE(run.started) << run.failure;
    ASSERT_FALSE(run.killed_after_time_limit) << "the program ran past " << time_limit_seconds << " s";
    ASSERT_EQ(run.signal, 0) << "the program ended on signal " << run.signal << " (" << strsignal(run.signal)
                             << ")\nstdout:\n"
                             << run.stdout_text << "stderr:\n"
                             << run.stderr_text;

    EXPECT_EQ(run.stdout_text, c.stdout_text);
    EXPECT_EQ(run.stderr_text, c.stderr_text);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(joined_lines(collapse_repeats(run.trace)), joined_lines(collapse_repeats(planned_trace(c.trace))));

    // The handle's life, stated on its own so a failure names it: closed
    // exactly once, as the last call, after a successful open; never without one.
    const bool opened = std::find(run.trace.begin(), run.trace.end(), "FT_Open 0 -> 0") != run.trace.end();
    const auto closes = std::count_if(run.trace.begin(), run.trace.end(),
                                      [](const std::string &line) { return line.rfind("FT_Close", 0) == 0; });
    EXPECT_EQ(closes, opened ? 1 : 0);
    if (opened && !run.trace.empty()) {
        EXPECT_EQ(run.trace.back().rfind("FT_Close", 0), 0u) << "last call: " << run.trace.back();
    }
}

// With `>log 2>&1` the log reads in the order the program wrote: standard
// output first, the failure line after it.
TEST_P(program_scenario, combined_log_keeps_the_order_written)
{
    const scenario_case &c = GetParam();
    std::map<std::string, std::string> environment = {{"FT232H_EMU_CLOCK", "virtual"}};
    if (!c.scenario.empty()) {
        environment["FT232H_EMU_SCENARIO"] = c.scenario;
    }
    test_support::output_setup combined;
    combined.stdout_to = test_support::stdout_target::with_stderr;
    const program_run run = run_program(PROGRAM_EXECUTABLE, environment, time_limit_seconds, combined);
    ASSERT_TRUE(run.started) << run.failure;
    EXPECT_EQ(run.stdout_text, c.stdout_text + c.stderr_text);
    EXPECT_EQ(run.exit_status, c.exit_status);
}

INSTANTIATE_TEST_SUITE_P(scenarios, program_scenario, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<scenario_case> &info) { return info.param.name; });

// Where standard output cannot take the report, there is no verdict: one
// line on standard error names the failure, exit status 1, and nothing is
// asked of the adapter when not even the banner got out.
struct stdout_case {
    std::string name;
    test_support::output_setup setup;
    std::string stdout_text; // what reached the file, where one is captured
    std::string stderr_text;
    int exit_status;
    int signal;
    bool adapter_used;
};

void PrintTo(const stdout_case &c, std::ostream *out)
{
    *out << c.name;
}

test_support::output_setup setup_of(test_support::stdout_target target, std::vector<int> ignored = {},
                                    std::uint64_t max_file_bytes = 0)
{
    test_support::output_setup setup;
    setup.stdout_to = target;
    setup.ignored_signals = std::move(ignored);
    setup.max_file_bytes = max_file_bytes;
    return setup;
}

std::vector<stdout_case> stdout_cases()
{
    using test_support::stdout_target;
    // Every file the program writes stops growing here: standard output takes
    // all but the report (so the run has no trace file, which would hit the
    // cap first).
    const std::string before_report = output_through_tap_reset();
    test_support::output_setup capped = setup_of(stdout_target::file, {SIGXFSZ}, before_report.size() + 10);
    capped.traced = false;
    return {
        {"full_disk", setup_of(stdout_target::full_device), "", oracle::stdout_write_error("No space left on device"),
         1, 0, false},
        {"closed_stdout", setup_of(stdout_target::closed), "", oracle::stdout_write_error("Bad file descriptor"), 1, 0,
         false},
        {"reader_gone_sigpipe_ignored", setup_of(stdout_target::reader_gone, {SIGPIPE}), "",
         oracle::stdout_write_error("Broken pipe"), 1, 0, false},
        // As every Unix tool: a pipe's reader gone ends the run on SIGPIPE.
        {"reader_gone_sigpipe_default", setup_of(stdout_target::reader_gone), "", "", -1, SIGPIPE, false},
        {"file_size_limit_hit_by_the_report", capped, before_report + expected_idcode_report().substr(0, 10),
         oracle::stdout_write_error("File too large"), 1, 0, true},
    };
}

class program_stdout : public ::testing::TestWithParam<stdout_case> {};

TEST_P(program_stdout, no_verdict_without_its_report)
{
    const stdout_case &c = GetParam();
    const program_run run =
        run_program(PROGRAM_EXECUTABLE, {{"FT232H_EMU_CLOCK", "virtual"}}, time_limit_seconds, c.setup);
    ASSERT_TRUE(run.started) << run.failure;
    ASSERT_FALSE(run.killed_after_time_limit);
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.stdout_text, c.stdout_text);
    EXPECT_EQ(run.stderr_text, c.stderr_text);
    if (!c.adapter_used && c.setup.traced) {
        EXPECT_EQ(joined_lines(run.trace), "");
    }
}

INSTANTIATE_TEST_SUITE_P(destinations, program_stdout, ::testing::ValuesIn(stdout_cases()),
                         [](const ::testing::TestParamInfo<stdout_case> &info) { return info.param.name; });

// Lines already printed survive a kill: here during the five seconds a
// silent adapter is waited for, on the real clock.
TEST(program_killed, keeps_the_lines_it_printed)
{
    const unsigned kill_after_seconds = 2;
    const program_run run =
        run_program(PROGRAM_EXECUTABLE, {{"FT232H_EMU_SCENARIO", "fault reply=1 withhold"}}, kill_after_seconds);
    ASSERT_TRUE(run.started) << run.failure;
    EXPECT_TRUE(run.killed_after_time_limit) << test_support::how_it_ended(run);
    EXPECT_EQ(run.stdout_text, output_through_open());
    EXPECT_EQ(run.stderr_text, "");
}

} // namespace
} // namespace program_test
