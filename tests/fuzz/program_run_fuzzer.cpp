// libFuzzer entry: one whole run of the program per input, in this process
// and on virtual time, against a device that behaves as the input says (see
// fuzzed_d2xx.h), with everything the run did checked afterwards (see
// run_checks.h).
#include <cstddef>
#include <cstdint>

#include "captured_streams.h"
#include "fuzzed_d2xx.h"
#include "run_checks.h"

// The program's own entry point and handle, compiled in under another name.
int ppc405_main();
extern FT_HANDLE g_ftHandle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A process runs the program once, so its handle starts out empty.
    g_ftHandle = nullptr;
    fuzz::begin_device_run(data, size);
    fuzz::captured_streams output;
    const int exit_status = ppc405_main();
    output.release();
    fuzz::check_run(exit_status, output.pieces(), fuzz::current_device_run());
    return 0;
}
