#include "support/program_source.h"

#include <fstream>

namespace test_support {

std::vector<checked_call> checked_calls(const std::string &source_path)
{
    std::vector<checked_call> calls;
    std::ifstream source(source_path);
    const std::string opening = "FT_CHECK(";
    const std::string closing = ");";
    std::string line;
    int number = 0;
    while (std::getline(source, line)) {
        ++number;
        const std::size_t start = line.find(opening);
        // The macro's own definition is no call.
        if (start == std::string::npos || line.find("#define") != std::string::npos) {
            continue;
        }
        const std::size_t end = line.rfind(closing);
        if (end == std::string::npos || end < start + opening.size()) {
            continue;
        }
        checked_call call;
        call.line = number;
        call.text = line.substr(start + opening.size(), end - start - opening.size());
        call.function = call.text.substr(0, call.text.find('('));
        calls.push_back(call);
    }
    return calls;
}

int checked_call_line(const std::string &source_path, const std::string &call_text)
{
    int found = 0;
    for (const checked_call &call : checked_calls(source_path)) {
        if (call.text == call_text) {
            if (found != 0) {
                return 0; // ambiguous: the message could name either line
            }
            found = call.line;
        }
    }
    return found;
}

} // namespace test_support
