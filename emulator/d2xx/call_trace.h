// The record of every driver call an emulated device sees: arguments,
// status, out-values and the bytes written and read. Tests read it in memory
// or from the file FT232H_EMU_TRACE names.
#ifndef EMU_CALL_TRACE_H
#define EMU_CALL_TRACE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace emu {

struct trace_record {
    std::string call;       // "FT_Write", "Sleep", ...
    std::string arguments;  // the call's inputs, space-separated
    bool has_status = true; // false for Sleep
    std::uint32_t status = 0;
    std::string results;               // out-values: "written=1", "waiting=2"
    std::vector<std::uint8_t> written; // bytes passed to a write
    std::vector<std::uint8_t> read;    // bytes a read returned
    bool injected = false;             // a scenario fault decided the outcome
};

// One line: CALL[ ARGUMENTS][ out=HEX..] -> STATUS[ RESULTS][ in=HEX..][ (fault)]
// e.g. "FT_Write 1 out=AA -> 0 written=1", "FT_Read 2 -> 0 returned=2 in=FA AA",
// "Sleep 1" (no status).
//
// The D2XX face's records. Handles are never shown; numbers are decimal
// unless given as hex here; a result appears only when the call stored it.
//   FT_CreateDeviceInfoList -> S count=N
//   FT_GetDeviceInfoDetail I -> S flags=0x00000002 type=8 id=0x04036014
//       location=0x00000011 serial="FT5JTAG1" description="Single RS232-HS"
//       (one line; serial and description as stored, so at most 15 and 63
//       characters)
//   FT_Open I -> S                FT_Close -> S            FT_ResetDevice -> S
//   FT_SetUSBParameters IN OUT -> S
//   FT_SetChars EVENT ENABLE ERROR ENABLE -> S
//   FT_SetTimeouts READ WRITE -> S
//   FT_SetLatencyTimer MS -> S
//   FT_SetFlowControl 0xFLOW XON XOFF -> S      (flow as 4 hex digits: 0x0100)
//   FT_SetBitMode 0xMASK 0xMODE -> S             (2 hex digits each: 0x00 0x02)
//   FT_Purge MASK -> S                           (decimal: 3 purges both)
//   FT_Write N out=HEX.. -> S written=W          (out: every byte the host passed)
//   FT_Read N -> S returned=R in=HEX..           (in: the bytes delivered)
//   FT_GetQueueStatus -> S waiting=N
//   Sleep MS
std::string format_trace_record(const trace_record &record);

class call_trace {
  public:
    ~call_trace();
    // Every later record is also written to `path` (emptied first), one
    // line each, flushed; false, with the reason in `problem`, when `path`
    // is not a regular file that can be written.
    bool open_file(const std::string &path, std::string &problem);
    // False when the record could not be written to the file: a trace with
    // gaps would pass for a run that made fewer calls.
    bool add(const trace_record &record);
    const std::vector<trace_record> &records() const { return records_; }
    void clear() { records_.clear(); }

  private:
    std::vector<trace_record> records_;
    std::FILE *file_ = nullptr;
};

} // namespace emu

#endif
