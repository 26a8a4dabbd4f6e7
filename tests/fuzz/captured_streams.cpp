#include "captured_streams.h"

namespace fuzz {

captured_streams::captured_streams() : real_stdout_(stdout), real_stderr_(stderr)
{
    const cookie_io_functions_t functions = {nullptr, &captured_streams::write_piece, nullptr, nullptr};
    memory_stdout_ = fopencookie(&out_sink_, "w", functions);
    memory_stderr_ = fopencookie(&err_sink_, "w", functions);
    if (memory_stdout_ == nullptr || memory_stderr_ == nullptr) {
        __builtin_trap();
    }
    std::setvbuf(memory_stdout_, nullptr, _IONBF, 0);
    std::setvbuf(memory_stderr_, nullptr, _IONBF, 0);
    // glibc's printf and friends write to whatever `stdout` points at.
    stdout = memory_stdout_;
    stderr = memory_stderr_;
}

captured_streams::~captured_streams()
{
    release();
}

void captured_streams::release()
{
    if (memory_stdout_ == nullptr) {
        return;
    }
    stdout = real_stdout_;
    stderr = real_stderr_;
    std::fclose(memory_stdout_);
    std::fclose(memory_stderr_);
    memory_stdout_ = nullptr;
    memory_stderr_ = nullptr;
}

ssize_t captured_streams::write_piece(void *cookie, const char *buffer, size_t size)
{
    const sink *target = static_cast<const sink *>(cookie);
    target->owner->pieces_.push_back(stream_piece{target->on_stderr, std::string(buffer, size)});
    return static_cast<ssize_t>(size);
}

} // namespace fuzz
