#include "driver_trace.h"

#include <cstdlib>
#include <sstream>

#include "support/text.h"

namespace faults {
namespace {

bool parse_hex_bytes(const std::string &text, std::vector<std::uint8_t> &bytes)
{
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (word.size() != 2) {
            return false;
        }
        char *end = nullptr;
        const unsigned long value = std::strtoul(word.c_str(), &end, 16);
        if (*end != '\0') {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

// Splits "X<marker>Y" at the marker's last occurrence; false without one.
bool split_last(const std::string &text, const std::string &marker, std::string &before, std::string &after)
{
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos) {
        return false;
    }
    before = text.substr(0, at);
    after = text.substr(at + marker.size());
    return true;
}

bool parse_line(const std::string &line, traced_call &call)
{
    call.line = line;
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) {
        return false;
    }
    std::string request = line.substr(0, arrow);
    std::string outcome = line.substr(arrow + 4);

    std::string before;
    std::string after;
    if (split_last(request, " out=", before, after)) {
        if (!parse_hex_bytes(after, call.out)) {
            return false;
        }
        request = before;
    }
    const std::size_t space = request.find(' ');
    call.name = request.substr(0, space);
    call.arguments = space == std::string::npos ? "" : request.substr(space + 1);

    const std::string fault_mark = " (fault)";
    if (outcome.size() >= fault_mark.size() &&
        outcome.compare(outcome.size() - fault_mark.size(), fault_mark.size(), fault_mark) == 0) {
        call.injected = true;
        outcome.resize(outcome.size() - fault_mark.size());
    }
    if (split_last(outcome, " in=", before, after)) {
        if (!parse_hex_bytes(after, call.in)) {
            return false;
        }
        outcome = before;
    }
    char *end = nullptr;
    call.status = static_cast<std::uint32_t>(std::strtoul(outcome.c_str(), &end, 10));
    if (end == outcome.c_str()) {
        return false;
    }
    call.results = *end == ' ' ? std::string(end + 1) : std::string(end);
    return call.name.compare(0, 3, "FT_") == 0;
}

} // namespace

bool parse_driver_trace(const std::string &text, std::vector<traced_call> &calls, std::string &error)
{
    calls.clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.compare(0, 6, "Sleep ") == 0) {
            continue;
        }
        traced_call call;
        if (!parse_line(line, call)) {
            error = "not a driver call record: " + line;
            return false;
        }
        calls.push_back(call);
    }
    return true;
}

std::string call_request(const traced_call &call)
{
    std::string text = call.name;
    if (!call.arguments.empty()) {
        text += " " + call.arguments;
    }
    if (!call.out.empty()) {
        text += " out=" + test_support::hex(call.out);
    }
    return text;
}

} // namespace faults
