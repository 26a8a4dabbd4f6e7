// The Windows binaries' import and export tables: the program takes exactly
// the D2XX functions it calls from FTD2XX.dll, under their undecorated names,
// and needs no C++ runtime DLL; the emulated FTD2XX.dll exports exactly those
// names. Both widths, so the 32-bit stdcall names are checked as well.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "d2xx_functions.h"

#include "pe_tables.h"
#include "support/child_process.h"

namespace windows_test {
namespace {

// The D2XX functions the program calls, from the one list the .def files are
// made from.
const std::set<std::string> program_d2xx_calls(std::begin(d2xx_functions::names), std::end(d2xx_functions::names));

struct binary_case {
    const char *name;
    const char *objdump;
    std::string path;
    std::set<std::string> dlls;           // every DLL the binary imports from
    std::set<std::string> ftd2xx_imports; // what it takes from FTD2XX.dll
    std::set<std::string> exports;
};

std::ostream &operator<<(std::ostream &out, const binary_case &c)
{
    return out << c.name;
}

// The binary's tables as objdump lists them; a failed listing fails the test.
void read_tables(const binary_case &c, const std::string &output_name, pe_tables &tables)
{
    test_support::child_command objdump;
    objdump.argv = {c.objdump, "-p", c.path};
    objdump.output_directory = WORK_DIR;
    objdump.output_name = output_name;
    objdump.time_limit_seconds = 60;
    const test_support::child_run listing = test_support::run_child(objdump);
    ASSERT_TRUE(listing.started) << listing.failure;
    ASSERT_EQ(listing.exit_status, 0) << listing.stderr_text;
    tables = parse_objdump_headers(listing.stdout_text);
}

class windows_binary : public ::testing::TestWithParam<binary_case> {};

TEST_P(windows_binary, imports_and_exports_are_exactly_the_d2xx_set)
{
    const binary_case &c = GetParam();
    pe_tables tables;
    ASSERT_NO_FATAL_FAILURE(read_tables(c, c.name, tables));
    std::set<std::string> dlls;
    for (const auto &dll : tables.imports) {
        dlls.insert(dll.first);
    }
    EXPECT_EQ(dlls, c.dlls);
    const auto ftd2xx = tables.imports.find("FTD2XX.dll");
    EXPECT_EQ(ftd2xx == tables.imports.end() ? std::set<std::string>{} : ftd2xx->second, c.ftd2xx_imports);
    EXPECT_EQ(tables.exports, c.exports);
}

// System DLLs only: KERNEL32 for Sleep and the start-up code, msvcrt for the
// C library, and in a hardened build ADVAPI32, whose random source seeds the
// stack protector's guard (its runtime, libssp, is linked in). A C++ runtime
// DLL (libstdc++-6, libgcc_s_*, libwinpthread-1, libssp-0) here would keep the
// .exe from starting beside FTD2XX.dll alone.
std::set<std::string> system_dlls(std::set<std::string> dlls)
{
#ifdef WINDOWS_STACK_GUARD
    dlls.insert("ADVAPI32.dll");
#endif
    return dlls;
}

INSTANTIATE_TEST_SUITE_P(cross_built, windows_binary,
                         ::testing::Values(binary_case{"program_x86_64",
                                                       OBJDUMP_X86_64,
                                                       WINDOWS_BIN_X86_64 "/ppc405_jtag_idcode_eng.exe",
                                                       system_dlls({"FTD2XX.dll", "KERNEL32.dll", "msvcrt.dll"}),
                                                       program_d2xx_calls,
                                                       {}},
                                           binary_case{"program_i686",
                                                       OBJDUMP_I686,
                                                       WINDOWS_BIN_I686 "/ppc405_jtag_idcode_eng.exe",
                                                       system_dlls({"FTD2XX.dll", "KERNEL32.dll", "msvcrt.dll"}),
                                                       program_d2xx_calls,
                                                       {}},
                                           binary_case{"emulator_dll_x86_64",
                                                       OBJDUMP_X86_64,
                                                       WINDOWS_BIN_X86_64 "/FTD2XX.dll",
                                                       system_dlls({"KERNEL32.dll", "msvcrt.dll"}),
                                                       {},
                                                       program_d2xx_calls},
                                           binary_case{"emulator_dll_i686",
                                                       OBJDUMP_I686,
                                                       WINDOWS_BIN_I686 "/FTD2XX.dll",
                                                       system_dlls({"KERNEL32.dll", "msvcrt.dll"}),
                                                       {},
                                                       program_d2xx_calls}),
                         [](const ::testing::TestParamInfo<binary_case> &info) {
                             return std::string(info.param.name);
                         });

// Windows' Sleep waits at least one timer tick, 15.6 ms by default, so the
// program's millisecond waits go through a high-resolution waitable timer.
// Wine's Sleep is already fine-grained, so no timing under Wine could show
// the difference: the import table shows that the timer path is built in,
// with Sleep kept for systems that refuse the high-resolution timer.
class windows_program : public ::testing::TestWithParam<binary_case> {};

TEST_P(windows_program, waits_on_a_high_resolution_timer)
{
    const binary_case &c = GetParam();
    pe_tables tables;
    ASSERT_NO_FATAL_FAILURE(read_tables(c, std::string(c.name) + "_timer", tables));
    const auto kernel32 = tables.imports.find("KERNEL32.dll");
    ASSERT_NE(kernel32, tables.imports.end());
    for (const char *call :
         {"CreateWaitableTimerExW", "SetWaitableTimer", "WaitForSingleObject", "CloseHandle", "Sleep"}) {
        EXPECT_EQ(kernel32->second.count(call), 1u) << call << " is not imported";
    }
}

INSTANTIATE_TEST_SUITE_P(
    cross_built, windows_program,
    ::testing::Values(
        binary_case{"program_x86_64", OBJDUMP_X86_64, WINDOWS_BIN_X86_64 "/ppc405_jtag_idcode_eng.exe", {}, {}, {}},
        binary_case{"program_i686", OBJDUMP_I686, WINDOWS_BIN_I686 "/ppc405_jtag_idcode_eng.exe", {}, {}, {}}),
    [](const ::testing::TestParamInfo<binary_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace windows_test
