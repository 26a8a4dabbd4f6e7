// The descriptor run (see descriptor_run.h) over every input file named, or
// in a folder named, without libFuzzer: what memcheck runs the corpus with,
// since reading bytes the device never sent stays inside the layer's buffers,
// where the sanitizers do not look.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "descriptor_run.h"

namespace {

bool run_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "descriptor replay: cannot read '%s'\n", path.c_str());
        return false;
    }
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    fuzz::run_descriptor_input(input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: descriptor_replay FILE|FOLDER...\n");
        return 2;
    }
    unsigned runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto &entry : std::filesystem::directory_iterator(argv[i])) {
                inputs.push_back(entry.path());
            }
            std::sort(inputs.begin(), inputs.end());
        } else {
            inputs.push_back(argv[i]);
        }
        for (const std::filesystem::path &input : inputs) {
            if (!run_file(input)) {
                return 1;
            }
            ++runs;
        }
    }
    std::printf("descriptor replay: %u inputs, every check held\n", runs);
    return 0;
}
