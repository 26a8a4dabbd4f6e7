// The import and export tables of a Windows executable or DLL, as
// `objdump -p` (mingw-w64 binutils) prints them.
#ifndef WINDOWS_TEST_PE_TABLES_H
#define WINDOWS_TEST_PE_TABLES_H

#include <map>
#include <set>
#include <string>

namespace windows_test {

struct pe_tables {
    // Imported DLL name -> the functions imported from it by name.
    std::map<std::string, std::set<std::string>> imports;
    // Names in the export name table.
    std::set<std::string> exports;
};

// Reads the tables out of the text `objdump -p` prints for one file.
pe_tables parse_objdump_headers(const std::string &text);

} // namespace windows_test

#endif
