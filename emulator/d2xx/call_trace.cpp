#include "call_trace.h"

#include "output_file.h"

namespace emu {

namespace {

void append_hex(std::string &line, const char *label, const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    line += label;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            line += ' ';
        }
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0x0F];
    }
}

} // namespace

std::string format_trace_record(const trace_record &record)
{
    std::string line = record.call;
    if (!record.arguments.empty()) {
        line += ' ';
        line += record.arguments;
    }
    if (!record.written.empty()) {
        append_hex(line, " out=", record.written);
    }
    if (record.has_status) {
        line += " -> ";
        line += std::to_string(record.status);
    }
    if (!record.results.empty()) {
        line += ' ';
        line += record.results;
    }
    if (!record.read.empty()) {
        append_hex(line, " in=", record.read);
    }
    if (record.injected) {
        line += " (fault)";
    }
    return line;
}

call_trace::~call_trace()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool call_trace::open_file(const std::string &path, std::string &problem)
{
    // Binary, so a trace reads the same whichever system wrote it.
    std::FILE *file = open_output_file(path, "w", problem);
    if (file == nullptr) {
        return false;
    }
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = file;
    return true;
}

bool call_trace::add(const trace_record &record)
{
    records_.push_back(record);
    if (file_ == nullptr) {
        return true;
    }
    // Flushed line by line, so a process that dies mid-run still leaves
    // every call it made on record.
    const std::string line = format_trace_record(record) + '\n';
    const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
    return std::fflush(file_) == 0 && written;
}

} // namespace emu
