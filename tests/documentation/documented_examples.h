// The examples of the program's output in the README and the man page that
// carry a marker naming the run they come from:
//   README.md:  <!-- run: scenario="tap idcode=0x22955049" status=2 stream=stdout -->
//               followed by a fenced block (```)
//   man page:   .\" run: scenario="..." status=2 stream=stderr
//               followed by an .EX ... .EE block, read as rendered
// scenario is the emulator's scenario text (left out: the default board),
// adapter the value of PPC405_JTAG_ADAPTER (left out: unset),
// status the exit status, stream the standard stream the block shows, or
// `record`: the emulated USB host's record of what the run did with the
// devices (claims, the serial driver), which only a build over the stand-in
// libusb has. build=linux runs the Linux build over the stand-in libusb;
// left out, the emulated build runs. A
// block whose first line is "..." shows the end of the stream: the lines it
// leaves out are those the document's first complete stdout example has
// before the block's first shown line. A block whose last line is "..."
// shows the start of the stream, and leaves out the lines that example has
// after the block's last shown line. A block may start with the command
// that gives it, as a user types it: a line "$ COMMAND" in a POSIX shell
// (continued on the next line after a closing " \", as the shell joins
// it), or lines "C:\jtag> COMMAND" at a Windows console (one `set` line,
// then the program); these lines are not part of the stream shown.
#ifndef DOCUMENTATION_DOCUMENTED_EXAMPLES_H
#define DOCUMENTATION_DOCUMENTED_EXAMPLES_H

#include <string>
#include <vector>

namespace documentation_test {

struct documented_example {
    int line = 0; // of the marker, 1-based
    std::string scenario;
    bool has_scenario = false;
    std::string adapter; // PPC405_JTAG_ADAPTER, the station's adapter selection
    bool has_adapter = false;
    int exit_status = -1;
    std::string stream; // "stdout", "stderr" or "record"
    bool linux_build = false;
    bool elided_start = false;
    bool elided_end = false;
    std::vector<std::string> commands; // the command lines the block starts with, prompt left out
    std::string text;                  // the block, each line ending in '\n', the "..." line left out
};

struct example_document {
    std::vector<documented_example> examples;
    std::vector<std::string> errors; // markers that could not be read, with their line
};

example_document markdown_examples(const std::string &markdown);

// A man page's examples are read as man shows them: the page's source is
// given a line of its own at the start and the end of each marked block
// (mark_man_page_examples, which also reads the markers into `document`),
// rendered to plain text, and the blocks are then taken from the rendered
// text, less the indentation of the page (read_rendered_examples).
constexpr const char *example_begins = "@@documented-example-begins@@";
constexpr const char *example_ends = "@@documented-example-ends@@";
std::string mark_man_page_examples(const std::string &troff, example_document &document);
void read_rendered_examples(const std::string &rendered, example_document &document);

// The stream a block stands for, in full: the block itself, with the
// lines an elided block leaves out taken from `complete`. Empty when the
// block's first line (for an elided start) or last line (for an elided
// end) is not in `complete`.
std::string whole_stream(const documented_example &example, const std::string &complete);

} // namespace documentation_test

#endif
