#include "output_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace emu {

std::FILE *open_output_file(const std::string &path, const char *mode, std::string &problem)
{
    const bool append = mode[0] == 'a';
#ifdef _WIN32
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (!failure && !std::filesystem::is_regular_file(status)) {
        problem = "not a regular file";
        return nullptr;
    }
    std::FILE *file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr) {
        problem = std::strerror(errno);
    }
    return file;
#else
    // Without O_NONBLOCK, opening a FIFO waits for a reader for ever; the
    // type is checked on what was opened, so nothing can swap it in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
    if (fd < 0) {
        problem = errno == ENXIO ? "not a regular file" : std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        problem = "not a regular file";
        return nullptr;
    }
    if ((!append && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
        problem = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, append ? "ab" : "wb");
    if (file == nullptr) {
        problem = std::strerror(errno);
        ::close(fd);
    }
    return file;
#endif
}

} // namespace emu
