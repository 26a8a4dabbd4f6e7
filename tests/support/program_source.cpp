#include "support/program_source.h"

#include <fstream>

namespace test_support {

int checked_call_line(const std::string &source_path, const std::string &call_text)
{
    std::ifstream source(source_path);
    const std::string check = "FT_CHECK(" + call_text + ");";
    std::string line;
    int number = 0;
    int found = 0;
    while (std::getline(source, line)) {
        ++number;
        if (line.find(check) != std::string::npos) {
            if (found != 0) {
                return 0; // ambiguous: the message could name either line
            }
            found = number;
        }
    }
    return found;
}

} // namespace test_support
