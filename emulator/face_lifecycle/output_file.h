// The files a face writes for its tests (the call trace, the transfer
// counts, the host record), opened without ever waiting on what they name.
#ifndef EMU_OUTPUT_FILE_H
#define EMU_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace emu {

// Opens the output file a variable names ("w": from empty, "a": appended
// to), refusing anything but a regular file (or a new one) without waiting
// on it: a FIFO nobody reads, a terminal, /dev/full. Null, with the reason
// in `problem`, when it cannot.
std::FILE *open_output_file(const std::string &path, const char *mode, std::string &problem);

} // namespace emu

#endif
