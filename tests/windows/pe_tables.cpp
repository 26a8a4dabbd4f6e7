#include "pe_tables.h"

#include <sstream>

namespace windows_test {

namespace {

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

pe_tables parse_objdump_headers(const std::string &text)
{
    // Both tables are blocks that end at a blank line:
    //   DLL Name: FTD2XX.dll               [Ordinal/Name Pointer] Table
    //   vma:  Hint/Ord Member-Name ...        [   0] FT_Close
    //   f744      1  FT_Close                 [   1] FT_CreateDeviceInfoList
    enum class block { none, imports, exports } in = block::none;
    pe_tables tables;
    std::string dll;
    std::istringstream lines(text);
    std::string raw;
    while (std::getline(lines, raw)) {
        const std::string line = trimmed(raw);
        if (line.empty()) {
            in = block::none;
        } else if (starts_with(line, "DLL Name: ")) {
            dll = line.substr(10);
            tables.imports[dll];
            in = block::imports;
        } else if (line == "[Ordinal/Name Pointer] Table") {
            in = block::exports;
        } else if (in == block::imports && !starts_with(line, "vma:")) {
            // "vma hint name": an import by ordinal has no name to take.
            std::istringstream fields(line);
            std::string vma, hint, name;
            if (fields >> vma >> hint >> name) {
                tables.imports[dll].insert(name);
            }
        } else if (in == block::exports && line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close != std::string::npos) {
                tables.exports.insert(trimmed(line.substr(close + 1)));
            }
        }
    }
    return tables;
}

} // namespace windows_test
