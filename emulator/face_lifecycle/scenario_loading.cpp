// Where a face's scenario comes from: the environment's text, or the file it
// names, and the clock it may set apart.
#include "scenario_loading.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "emulator_environment.h"

namespace emu {

namespace {

// Far beyond any scenario written by hand; an endless file (/dev/zero) stops here.
const std::size_t max_scenario_file_bytes = 1u << 20;

// Reads a scenario file whole; false, with the reason in `problem`, for
// anything but a readable regular file of sensible size.
bool read_file(const std::string &path, std::string &text, std::string &problem)
{
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (failure) {
        problem = failure.message();
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        problem = std::filesystem::is_directory(status) ? "a directory" : "not a regular file";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    text.clear();
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (text.size() > max_scenario_file_bytes) {
            problem = "longer than 1 MiB";
            return false;
        }
    }
    if (file.bad()) {
        problem = "read error";
        return false;
    }
    return true;
}

} // namespace

bool scenario_from_environment(scenario &out, std::string &error)
{
    const char *text = environment_value(scenario_variable);
    const char *path = environment_value(scenario_file_variable);
    const char *clock_name = environment_value(clock_variable);
    if (text != nullptr && path != nullptr) {
        error = std::string(scenario_variable) + " and " + scenario_file_variable + " are both set";
        return false;
    }
    if (path != nullptr) {
        std::string contents;
        std::string problem;
        if (!read_file(path, contents, problem)) {
            error = std::string("cannot read ") + scenario_file_variable + " '" + path + "': " + problem;
            return false;
        }
        if (!parse_scenario(contents, out, error)) {
            error = std::string(path) + ": " + error;
            return false;
        }
    } else if (!parse_scenario(text != nullptr ? text : "", out, error)) {
        return false;
    }
    if (clock_name != nullptr) {
        const std::string name = clock_name;
        out.clock_item = std::string(clock_variable) + "=" + name;
        if (name == "real") {
            out.time = clock_kind::real;
        } else if (name == "virtual") {
            out.time = clock_kind::virtual_time;
        } else {
            error = std::string(clock_variable) + " must be 'real' or 'virtual', not '" + name + "'";
            return false;
        }
    }
    return true;
}

} // namespace emu
