/*
 * Reads marked example blocks out of Markdown or troff text and rebuilds the full stream that an
 * elided block stands for. Both formats share read_marker for the marker's items, add_block_line
 * to sort each block line into command, elision or stream text, and end_block once the block is
 * complete. Markdown is read in one pass, while a man page takes two that share one
 * example_document: the first stores the examples without text, the second fills them in by
 * position. A bad marker or block adds an entry to the document's errors and throws nothing away
 * that was read before it.
 */
#include "documented_examples.h"

#include <sstream>

namespace documentation_test {
namespace {

// compare clamps the count to the text's length, so a text shorter than the prefix is unequal and
// needs no length check.
bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// key=value items, a value in double quotes when it holds spaces.
bool read_marker(const std::string &items, int line, documented_example &example, std::string &error)
{
    example.line = line;
    std::size_t at = 0;
    while (at < items.size()) {
        if (items[at] == ' ') {
            ++at;
            continue;
        }
        // The key is everything up to the next '=', spaces included, so "foo status=2" is refused
        // as the unknown item "foo status=2".
        const std::size_t equals = items.find('=', at);
        if (equals == std::string::npos) {
            error = "item without '=': " + items.substr(at);
            return false;
        }
        const std::string key = items.substr(at, equals - at);
        std::string value;
        at = equals + 1;
        // A quoted value runs to the next double quote and has no escape for one. In scenario="tap
        // idcode=0x1" the inner '=' and space belong to the value, and reading goes on after the
        // closing quote.
        if (at < items.size() && items[at] == '"') {
            const std::size_t close = items.find('"', at + 1);
            if (close == std::string::npos) {
                error = "unclosed quote after " + key;
                return false;
            }
            value = items.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            const std::size_t end = items.find(' ', at);
            value = items.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? items.size() : end;
        }
        if (key == "scenario") {
            example.scenario = value;
            example.has_scenario = true;
        } else if (key == "adapter") {
            example.adapter = value;
            example.has_adapter = true;
        } else if (key == "status") {
            example.exit_status = std::stoi(value);
        } else if (key == "stream" && (value == "stdout" || value == "stderr" || value == "record")) {
            // The value is part of the condition, so a known key with another value, such as
            // stream=log, falls through to the unknown item error.
            example.stream = value;
        } else if (key == "build" && value == "linux") {
            example.linux_build = true;
        } else {
            error = "unknown item " + key + "=" + value;
            return false;
        }
    }
    // These are the defaults of documented_example, so a value still unchanged here means the item
    // was left out.
    if (example.exit_status < 0 || example.stream.empty()) {
        error = "a marker needs status= and stream=";
        return false;
    }
    if (example.stream == "record" && !example.linux_build) {
        error = "only build=linux keeps a host record";
        return false;
    }
    return true;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline also delivers a last line that has no '\n', so "A\nB" and "A\nB\n" both give two
    // lines.
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

const char *const command_prompts[] = {"$ ", "C:\\jtag> "};

const std::string continued = " \\";

// The block's lines in order: its command lines first, then "..." where the
// stream's start is left out, then the stream.
void add_block_line(documented_example &example, const std::string &line, bool first)
{
    // True until the first stream line or a leading "..." is stored. After that a line such as "$
    // x" or one ending in a backslash is plain stream text.
    const bool before_stream = example.text.empty() && !example.elided_start;
    if (before_stream && !example.commands.empty()) {
        // Tested before the prompts and "...", because a line after a continuation belongs to the
        // command whatever it looks like. "FT232H_EMU_SCENARIO='x' \" followed by "    program"
        // becomes "FT232H_EMU_SCENARIO='x' program".
        std::string &command = example.commands.back();
        if (command.size() >= continued.size() &&
            command.compare(command.size() - continued.size(), continued.size(), continued) == 0) {
            command.replace(command.size() - continued.size(), continued.size(), " ");
            const std::size_t word = line.find_first_not_of(' ');
            command += word == std::string::npos ? "" : line.substr(word);
            return;
        }
    }
    // Once the first line was a command, further prompt lines are accepted too, as a Windows block
    // has a `set` line before the program's.
    if (before_stream && (first || !example.commands.empty())) {
        for (const char *prompt : command_prompts) {
            if (starts_with(line, prompt)) {
                example.commands.push_back(line.substr(std::string(prompt).size()));
                return;
            }
        }
    }
    // Only a "..." ahead of all stream text marks a left-out start. A later one is stored as text,
    // and end_block decides whether it closes the block.
    if (before_stream && line == "...") {
        example.elided_start = true;
        return;
    }
    example.text += line + "\n";
}

// A last line "..." leaves out the stream's end.
void end_block(documented_example &example)
{
    const std::string elision = "...\n";
    // The "..." must be a whole line with text before it: "A\n...\n" becomes "A\n", while
    // "wait...\n" and a lone "...\n" stay as they are.
    if (example.text.size() > elision.size() &&
        example.text.compare(example.text.size() - elision.size(), elision.size(), elision) == 0 &&
        example.text[example.text.size() - elision.size() - 1] == '\n') {
        example.text.erase(example.text.size() - elision.size());
        example.elided_end = true;
    }
}

// Where the line `line` (with its '\n') starts a line of `text`.
std::size_t line_at(const std::string &text, const std::string &line)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // Compared only where a line starts: "B\n" in "AB\nB\n" is found at 3, not at 1. If the
        // line occurs more than once, the first place counts.
        if (text.compare(at, line.size(), line) == 0) {
            return at;
        }
        const std::size_t next = text.find('\n', at);
        if (next == std::string::npos) {
            break;
        }
        at = next + 1;
    }
    return std::string::npos;
}

} // namespace

example_document markdown_examples(const std::string &markdown)
{
    example_document document;
    const std::vector<std::string> lines = lines_of(markdown);
    const std::string open = "<!-- run: ";
    const std::string close = " -->";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (!starts_with(line, open)) {
            continue;
        }
        const int line_number = static_cast<int>(i) + 1;
        documented_example example;
        std::string error;
        // The length test keeps the subtraction below from wrapping. "<!-- run: -->" has 13
        // characters and both starts and ends correctly, but only because the opening (10) and the
        // closing (4) share a space.
        if (line.size() < open.size() + close.size() ||
            line.compare(line.size() - close.size(), close.size(), close) != 0) {
            document.errors.push_back("line " + std::to_string(line_number) + ": marker not closed by -->");
            continue;
        }
        if (!read_marker(line.substr(open.size(), line.size() - open.size() - close.size()), line_number, example,
                         error)) {
            document.errors.push_back("line " + std::to_string(line_number) + ": " + error);
            continue;
        }
        std::size_t fence = i + 1;
        while (fence < lines.size() && lines[fence].empty()) {
            ++fence;
        }
        // Only the start of the line is compared, so the opening fence may carry a language name.
        if (fence >= lines.size() || !starts_with(lines[fence], "```")) {
            document.errors.push_back("line " + std::to_string(line_number) + ": no ``` block after the marker");
            continue;
        }
        std::size_t end = fence + 1;
        for (; end < lines.size() && !starts_with(lines[end], "```"); ++end) {
            add_block_line(example, lines[end], end == fence + 1);
        }
        if (end >= lines.size()) {
            document.errors.push_back("line " + std::to_string(line_number) + ": ``` block not closed");
            continue;
        }
        end_block(example);
        document.examples.push_back(example);
        // Goes on after the closing fence, so marker-like lines inside a block are not read as
        // markers. After an error the scan resumes right below the marker instead.
        i = end;
    }
    return document;
}

std::string mark_man_page_examples(const std::string &troff, example_document &document)
{
    std::string marked;
    const std::vector<std::string> lines = lines_of(troff);
    const std::string open = ".\\\" run: ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Every line is copied before it is examined, so a page with a faulty marker still comes
        // out whole, just without begin and end lines for that block.
        marked += lines[i] + "\n";
        if (!starts_with(lines[i], open)) {
            continue;
        }
        const int line_number = static_cast<int>(i) + 1;
        documented_example example;
        std::string error;
        if (!read_marker(lines[i].substr(open.size()), line_number, example, error)) {
            document.errors.push_back("line " + std::to_string(line_number) + ": " + error);
            continue;
        }
        std::size_t start = i + 1;
        while (start < lines.size() && (lines[start].empty() || lines[start] == ".PP")) {
            ++start;
        }
        if (start >= lines.size() || lines[start] != ".EX") {
            document.errors.push_back("line " + std::to_string(line_number) + ": no .EX block after the marker");
            continue;
        }
        std::size_t end = start + 1;
        while (end < lines.size() && lines[end] != ".EE") {
            ++end;
        }
        if (end >= lines.size()) {
            document.errors.push_back("line " + std::to_string(line_number) + ": .EX block not closed by .EE");
            continue;
        }
        for (std::size_t k = i + 1; k <= start; ++k) {
            marked += lines[k] + "\n";
        }
        // Placed inside the .EX block, where lines are not filled, so the begin line stays on its
        // own and is indented like the block's text.
        marked += std::string(example_begins) + "\n";
        for (std::size_t k = start + 1; k < end; ++k) {
            marked += lines[k] + "\n";
        }
        marked += std::string(example_ends) + "\n" + lines[end] + "\n";
        // Stored only together with its begin and end lines, which keeps the nth rendered block
        // matched to the nth example.
        document.examples.push_back(example);
        // The lines through .EE are already written; without this the loop would copy them a
        // second time.
        i = end;
    }
    return marked;
}

void read_rendered_examples(const std::string &rendered, example_document &document)
{
    const std::vector<std::string> lines = lines_of(rendered);
    std::size_t next = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t indent = lines[i].find_first_not_of(' ');
        // The begin line's own indentation is taken as that of the whole block, and the rest of
        // the line must equal the begin text exactly.
        if (indent == std::string::npos || lines[i].compare(indent, std::string::npos, example_begins) != 0) {
            continue;
        }
        if (next >= document.examples.size()) {
            document.errors.push_back("rendered page: more blocks than markers");
            return;
        }
        documented_example &example = document.examples[next++];
        std::size_t k = i + 1;
        for (; k < lines.size(); ++k) {
            const std::string &line = lines[k];
            // The first comparison also guards the second: a line shorter than the indentation
            // fails it, so compare is not called with a position past the line's end, which would
            // throw.
            if (line.compare(0, indent, std::string(indent, ' ')) == 0 &&
                line.compare(indent, std::string::npos, example_ends) == 0) {
                break;
            }
            // Blank lines are exempt, since they may be rendered without any indentation.
            if (!line.empty() && line.compare(0, indent, std::string(indent, ' ')) != 0) {
                document.errors.push_back("rendered page: a line of the block of line " + std::to_string(example.line) +
                                          " is not indented as the block: " + line);
                break;
            }
            // Only the block's indentation is removed, so deeper indentation stays: with an indent
            // of 7, nine leading spaces leave two.
            add_block_line(example, line.empty() ? line : line.substr(indent), k == i + 1);
        }
        end_block(example);
        // True only when the lines ran out. A badly indented line leaves k within range and has
        // already been reported.
        if (k >= lines.size()) {
            document.errors.push_back("rendered page: the block of line " + std::to_string(example.line) +
                                      " has no end");
        }
        i = k;
    }
    if (next != document.examples.size()) {
        document.errors.push_back("rendered page: " + std::to_string(document.examples.size() - next) +
                                  " marked block(s) not found");
    }
}

std::string whole_stream(const documented_example &example, const std::string &complete)
{
    std::string stream = example.text;
    if (example.elided_start) {
        // Looks up the block's first line, '\n' included. For "C\nD\n" in "A\nB\nC\nX\n" it is at
        // 4, so "A\nB\n" goes in front and the result is "A\nB\nC\nD\n"; the block's own D is
        // kept, not the X.
        const std::size_t first = line_at(complete, example.text.substr(0, example.text.find('\n') + 1));
        if (first == std::string::npos) {
            return "";
        }
        stream = complete.substr(0, first) + stream;
    }
    if (example.elided_end) {
        // The text ends in '\n', so the search starts one character before it to find the end of
        // the previous line. In "A\nB\n" that is at 1 and the last line is "B\n"; a one-line block
        // finds none and is used whole.
        const std::size_t last_start = example.text.rfind('\n', example.text.size() - 2);
        const std::string last = example.text.substr(last_start == std::string::npos ? 0 : last_start + 1);
        const std::size_t last_at = line_at(complete, last);
        if (last_at == std::string::npos) {
            return "";
        }
        // Appended to the stream built so far, so a block elided at both ends gets its start and
        // its end.
        stream += complete.substr(last_at + last.size());
    }
    return stream;
}

} // namespace documentation_test
