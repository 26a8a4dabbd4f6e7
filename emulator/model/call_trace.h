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
    std::string call;                  // "FT_Write", "Sleep", ...
    std::string arguments;             // the call's inputs, space-separated
    bool has_status = true;            // false for Sleep
    std::uint32_t status = 0;
    std::string results;               // out-values: "written=1", "waiting=2"
    std::vector<std::uint8_t> written; // bytes passed to a write
    std::vector<std::uint8_t> read;    // bytes a read returned
    bool injected = false;             // a scenario fault decided the outcome
};

// One line: CALL[ ARGUMENTS][ out=HEX..] -> STATUS[ RESULTS][ in=HEX..][ (fault)]
// e.g. "FT_Write 1 out=AA -> 0 written=1", "FT_Read 2 -> 0 returned=2 in=FA AA",
// "Sleep 1" (no status).
std::string format_trace_record(const trace_record &record);

class call_trace {
public:
    ~call_trace();
    // Every later record is also appended to `path`, one line each, flushed.
    bool open_file(const std::string &path);
    void add(const trace_record &record);
    const std::vector<trace_record> &records() const { return records_; }
    void clear() { records_.clear(); }

private:
    std::vector<trace_record> records_;
    std::FILE *file_ = nullptr;
};

} // namespace emu

#endif
