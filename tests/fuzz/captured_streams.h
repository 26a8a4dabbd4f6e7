// Standard output and standard error of an in-process run, caught in memory
// in the order the program wrote them: both streams are replaced by
// unbuffered memory streams for the lifetime of the object, so every write
// reaches the shared record the moment it is made.
#ifndef FUZZ_CAPTURED_STREAMS_H
#define FUZZ_CAPTURED_STREAMS_H

#include <cstdio>
#include <string>
#include <vector>

namespace fuzz {

struct stream_piece {
    bool on_stderr = false;
    std::string text;
};

class captured_streams {
  public:
    captured_streams();
    ~captured_streams();
    captured_streams(const captured_streams &) = delete;
    captured_streams &operator=(const captured_streams &) = delete;

    // Puts the real streams back; the record stays readable.
    void release();

    const std::vector<stream_piece> &pieces() const { return pieces_; }

  private:
    struct sink {
        captured_streams *owner;
        bool on_stderr;
    };
    static ssize_t write_piece(void *cookie, const char *buffer, size_t size);

    sink out_sink_{this, false};
    sink err_sink_{this, true};
    std::FILE *real_stdout_;
    std::FILE *real_stderr_;
    std::FILE *memory_stdout_ = nullptr;
    std::FILE *memory_stderr_ = nullptr;
    std::vector<stream_piece> pieces_;
};

} // namespace fuzz

#endif
