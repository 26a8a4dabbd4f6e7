// The emulator's trace file read back as driver calls: one entry per FT_*
// call in the order made, Sleep left out (it is not a driver call, and the
// scenario's call indices do not count it).
#ifndef FAULTS_DRIVER_TRACE_H
#define FAULTS_DRIVER_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

namespace faults {

struct traced_call {
    std::string name;      // "FT_Write"
    std::string arguments; // "3", "0x00 0x02", "" ...
    std::uint32_t status = 0;
    std::string results;           // "written=3", "waiting=0", ...
    std::vector<std::uint8_t> out; // bytes written
    std::vector<std::uint8_t> in;  // bytes read
    bool injected = false;         // a scenario fault decided the outcome
    std::string line;              // as traced, for messages
};

// False, with the offending line in `error`, when a line is not a trace record.
bool parse_driver_trace(const std::string &text, std::vector<traced_call> &calls, std::string &error);

// "FT_Write 3 out=4B 05 1F", without the outcome: what the program asked.
std::string call_request(const traced_call &call);

} // namespace faults

#endif
