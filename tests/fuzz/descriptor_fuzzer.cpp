// libFuzzer entry: the Linux layer's listing, open and receive path against
// devices the input describes (see descriptor_run.h).
#include <cstddef>
#include <cstdint>

#include "descriptor_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::run_descriptor_input(data, size);
    return 0;
}
