// What the README and the man pages show a user of each outcome, against what
// the program prints: every marked example is run on the emulated build in
// the scenario its marker names, and the stream it shows must be what the
// run wrote, byte for byte, with the exit status it names. The README and
// the program's man page must show the same set of outcomes. The man pages
// are read as groff renders them for a terminal, so an escape that shows
// otherwise than meant fails. The examples are read from the files at run
// time, so an edited example is checked as it stands. The release's version
// is the same in CMakeLists.txt, CHANGELOG.md, the man pages and the Debian
// changelog.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "documented_examples.h"
#include "scenario.h"
#include "support/child_process.h"
#include "support/emulated_program.h"

namespace documentation_test {
namespace {

const unsigned time_limit_seconds = 60;

// The first example that is a whole standard output: what an elided block
// leaves out comes from it.
std::string first_complete_stdout(const example_document &document)
{
    for (const documented_example &example : document.examples) {
        if (example.stream == "stdout" && !example.elided_start) {
            return example.text;
        }
    }
    return "";
}

// What an example's run wrote, whichever build made it.
struct documented_run : test_support::child_run {
    std::string record_text; // the stand-in's host record (Linux build only)
};

documented_run emulated_build_run(const documented_example &example)
{
    std::map<std::string, std::string> environment{{"FT232H_EMU_CLOCK", "virtual"}};
    if (example.has_scenario) {
        environment["FT232H_EMU_SCENARIO"] = example.scenario;
    }
    if (example.has_adapter) {
        environment["PPC405_JTAG_ADAPTER"] = example.adapter;
    }
    documented_run out;
    static_cast<test_support::child_run &>(out) =
        test_support::run_emulated_program(PROGRAM_EXECUTABLE, environment, time_limit_seconds);
    return out;
}

// The Linux build over the stand-in libusb, on real time (its waits are the
// system's), with the stand-in's host record in a file of the run's own.
documented_run linux_build_run(const documented_example &example)
{
    documented_run out;
#if defined(LINUX_PROGRAM) && defined(STANDIN_LIBUSB)
    test_support::temporary_directory directory("linux-example");
    test_support::child_command command;
    command.argv = {LINUX_PROGRAM};
    command.environment = {{"LD_PRELOAD", STANDIN_LIBUSB},
                           {"FT232H_EMU_HOST_RECORD", directory.path() + "/host-record"}};
    if (example.has_scenario) {
        command.environment["FT232H_EMU_SCENARIO"] = example.scenario;
    }
    if (example.has_adapter) {
        command.environment["PPC405_JTAG_ADAPTER"] = example.adapter;
    }
    command.unset_prefixes = {"FT232H_EMU_", "LD_PRELOAD", "PPC405_JTAG_ADAPTER"};
    command.working_directory = directory.path();
    command.output_directory = directory.path();
    command.output_name = "run";
    command.time_limit_seconds = time_limit_seconds;
    static_cast<test_support::child_run &>(out) = test_support::run_child(command);
    out.record_text = test_support::read_whole_file(directory.path() + "/host-record");
#else
    (void)example;
    out.failure = "the Linux build or the stand-in libusb is not configured";
#endif
    return out;
}

void expect_examples_match_runs(const char *path, const example_document &document)
{
    for (const std::string &error : document.errors) {
        ADD_FAILURE() << path << ": " << error;
    }
    ASSERT_FALSE(document.examples.empty()) << path << " has no marked example";
    const std::string complete = first_complete_stdout(document);
    for (const documented_example &example : document.examples) {
        SCOPED_TRACE(std::string(path) + ":" + std::to_string(example.line) + " scenario \"" + example.scenario + "\"");
        const documented_run run = example.linux_build ? linux_build_run(example) : emulated_build_run(example);
        ASSERT_TRUE(run.started) << run.failure;
        EXPECT_EQ(run.exit_status, example.exit_status) << test_support::how_it_ended(run) << "\n" << run.stderr_text;
        const std::string shown = whole_stream(example, complete);
        EXPECT_FALSE(shown.empty()) << "the block's first line is not in the document's first complete output";
        const std::string &written = example.stream == "stdout"   ? run.stdout_text
                                     : example.stream == "stderr" ? run.stderr_text
                                                                  : run.record_text;
        EXPECT_EQ(written, shown);
    }
}

// A page as man shows it on a terminal, in plain text (no bold or
// underline).
// `for_windows` renders it as the Windows zips' text has it.
std::string rendered_page(const std::string &troff, bool for_windows = false)
{
    test_support::temporary_directory directory("man-page");
    test_support::child_command command;
    command.argv = {"groff", "-t", "-man", "-Tascii", "-P-cbou", "-ww"};
    if (for_windows) {
        command.argv.insert(command.argv.begin() + 1, "-rwindows=1");
    }
    command.standard_input = troff;
    command.output_directory = directory.path();
    command.output_name = "groff";
    const test_support::child_run run = test_support::run_child(command);
    EXPECT_TRUE(run.started) << run.failure;
    EXPECT_EQ(run.exit_status, 0) << test_support::how_it_ended(run);
    EXPECT_EQ(run.stderr_text, "");
    return run.stdout_text;
}

example_document rendered_man_page_examples(const std::string &troff)
{
    example_document document;
    const std::string marked = mark_man_page_examples(troff, document);
    read_rendered_examples(rendered_page(marked), document);
    return document;
}

example_document rendered_windows_page_examples(const std::string &troff)
{
    example_document document;
    const std::string marked = mark_man_page_examples(troff, document);
    read_rendered_examples(rendered_page(marked, true), document);
    return document;
}

// The command lines a user types for the example's scenario, as the page
// shows them.
std::vector<std::string> posix_command(const documented_example &example)
{
    std::string command = example.has_adapter ? "PPC405_JTAG_ADAPTER=" + example.adapter + " " : "";
    if (example.has_scenario) {
        command += "FT232H_EMU_SCENARIO='" + example.scenario + "' ";
    }
    return {command + "ppc405_jtag_idcode_eng_emulated"};
}

std::vector<std::string> windows_command(const documented_example &example)
{
    std::vector<std::string> lines;
    if (example.has_scenario) {
        lines.push_back("set FT232H_EMU_SCENARIO=" + example.scenario);
    }
    lines.push_back("emulator\\ppc405_jtag_idcode_eng_emulated.exe");
    return lines;
}

void expect_each_example_shows_its_command(const example_document &document,
                                           std::vector<std::string> (*command)(const documented_example &))
{
    for (const documented_example &example : document.examples) {
        EXPECT_EQ(example.commands, command(example)) << "the example of line " << example.line;
    }
}

example_document document_at(const char *path, example_document (*parse)(const std::string &))
{
    return parse(test_support::read_whole_file(path));
}

TEST(documented_outcomes, readme_examples_are_what_the_program_prints)
{
    expect_examples_match_runs(README_PATH, document_at(README_PATH, markdown_examples));
}

TEST(documented_outcomes, man_page_examples_are_what_the_program_prints)
{
    expect_examples_match_runs(MAN_PAGE_PATH, document_at(MAN_PAGE_PATH, rendered_man_page_examples));
}

// One example of each outcome a station meets, in the scenario language's
// page: match, another chip, all ones, no device, no permission, a silent
// adapter, a failed synchronisation, an unplug; and a match on a chip of
// four interfaces.
TEST(documented_outcomes, scenario_page_examples_are_what_the_program_prints)
{
    const example_document document = document_at(SCENARIO_PAGE_PATH, rendered_man_page_examples);
    expect_examples_match_runs(SCENARIO_PAGE_PATH, document);
    std::multiset<int> statuses;
    for (const documented_example &example : document.examples) {
        statuses.insert(example.exit_status);
    }
    EXPECT_EQ(statuses, (std::multiset<int>{0, 0, 0, 2, 2, 2, 1, 1, 1, 1, 1}));
    expect_each_example_shows_its_command(document, posix_command);
}

// The scenario page's ITEMS name every item and every key or word of it that
// the parser takes, so that an item added without its documentation fails
// here. Read in the page's source (its escapes undone), where the renderer
// has broken no word.
TEST(documented_outcomes, scenario_page_names_every_word_the_parser_takes)
{
    std::string page = test_support::read_whole_file(SCENARIO_PAGE_PATH);
    const std::size_t items = page.find("\n.SH ITEMS\n");
    ASSERT_NE(items, std::string::npos);
    const std::size_t next = page.find("\n.SH ", items + 1);
    std::string section = page.substr(items, next - items);
    for (std::size_t at = section.find("\\-"); at != std::string::npos; at = section.find("\\-", at)) {
        section.replace(at, 2, "-");
    }
    std::set<std::string> words;
    std::string word;
    for (const char c : section + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    for (const emu::scenario_item_words &item : emu::scenario_vocabulary()) {
        EXPECT_EQ(words.count(item.item), 1u) << "the item " << item.item;
        for (const char *key : item.words) {
            EXPECT_EQ(words.count(key), 1u) << item.item << " " << key;
        }
    }
}

// The emulated build's own page shows a few of them, each with its command.
TEST(documented_outcomes, emulated_program_page_examples_are_what_the_program_prints)
{
    const example_document document = document_at(EMULATED_MAN_PAGE_PATH, rendered_man_page_examples);
    expect_examples_match_runs(EMULATED_MAN_PAGE_PATH, document);
    expect_each_example_shows_its_command(document, posix_command);
}

// The zips' SCENARIOS.txt: the same examples, typed at a Windows console,
// and nothing of what the Windows build refuses (virtual time, the bus
// model, USB-level faults) or of a file the zip does not hold.
TEST(documented_outcomes, windows_scenario_text_shows_console_commands_and_only_what_windows_takes)
{
    const std::string troff = test_support::read_whole_file(SCENARIO_PAGE_PATH);
    const example_document document = rendered_windows_page_examples(troff);
    expect_examples_match_runs(SCENARIO_PAGE_PATH, document);
    expect_each_example_shows_its_command(document, windows_command);
    const std::string page = rendered_page(troff, true);
    for (const char *refused : {"virtual", "FT232H_EMU_CLOCK", "transfer_us", "fault string", "(1)",
                                "FT232H_EMU_HOST_RECORD", "FT232H_EMU_TRANSFER_COUNTS", "station.scenario"}) {
        EXPECT_EQ(page.find(refused), std::string::npos) << refused;
    }
    for (const char *shown :
         {"C:\\jtag> set FT232H_EMU_SCENARIO=", "PS C:\\jtag> $env:FT232H_EMU_SCENARIO = ", "README.txt"}) {
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    }
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t text = line.find_first_not_of(' ');
        EXPECT_FALSE(text != std::string::npos && line.compare(text, 2, "$ ") == 0) << "a POSIX shell line: " << line;
    }
}

// Runs of blanks and line ends as one space: a sentence as it reads,
// wherever the renderer broke its lines.
std::string as_one_line(const std::string &text)
{
    std::string flat;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && (flat.empty() || flat.back() == ' ')) {
            continue;
        }
        flat += blank ? ' ' : c;
    }
    return flat;
}

TEST(documented_outcomes, man_page_shows_the_escape_of_device_texts_as_the_program_prints_it)
{
    const std::string page = as_one_line(rendered_page(test_support::read_whole_file(MAN_PAGE_PATH)));
    EXPECT_NE(page.find(" every other byte as \\xHH, so no device text can drive the terminal."), std::string::npos)
        << page;
}

std::set<std::tuple<std::string, std::string, int>> outcomes_of(const example_document &document)
{
    std::set<std::tuple<std::string, std::string, int>> outcomes;
    for (const documented_example &example : document.examples) {
        outcomes.insert({example.scenario, example.adapter, example.exit_status});
    }
    return outcomes;
}

TEST(documented_outcomes, readme_and_man_page_show_the_same_outcomes)
{
    EXPECT_EQ(outcomes_of(document_at(README_PATH, markdown_examples)),
              outcomes_of(document_at(MAN_PAGE_PATH, rendered_man_page_examples)));
}

// The reader itself, on a small document of each kind: markers, elided
// blocks, troff escapes, and the mistakes it must report.
TEST(documented_examples, reads_markdown_markers_and_blocks)
{
    const example_document document =
        markdown_examples("text\n"
                          "<!-- run: status=0 stream=stdout -->\n"
                          "\n"
                          "```\n"
                          "A\n"
                          "B\n"
                          "C\n"
                          "```\n"
                          "<!-- run: scenario=\"tap idcode=0x1\" status=2 stream=stdout -->\n"
                          "```\n"
                          "...\n"
                          "C2\n"
                          "```\n"
                          "<!-- run: status=1 -->\n"
                          "<!-- run: status=1 stream=stderr -->\n"
                          "no block\n");
    ASSERT_EQ(document.examples.size(), 2u);
    EXPECT_EQ(document.examples[0].text, "A\nB\nC\n");
    EXPECT_FALSE(document.examples[0].has_scenario);
    EXPECT_EQ(document.examples[0].line, 2);
    EXPECT_EQ(document.examples[1].scenario, "tap idcode=0x1");
    EXPECT_EQ(document.examples[1].exit_status, 2);
    EXPECT_TRUE(document.examples[1].elided_start);
    EXPECT_EQ(document.examples[1].text, "C2\n");
    EXPECT_EQ(document.errors, (std::vector<std::string>{"line 14: a marker needs status= and stream=",
                                                         "line 15: no ``` block after the marker"}));
}

TEST(documented_examples, reads_man_page_blocks_as_rendered)
{
    example_document document;
    const std::string marked = mark_man_page_examples(".TH T 1\n"
                                                      ".SH EXAMPLES\n"
                                                      ".\\\" run: scenario=\"devices none\" status=1 stream=stderr\n"
                                                      ".PP\n"
                                                      ".EX\n"
                                                      "\\&...\n"
                                                      "TAP \\-> it\\(aqs \\exHH\n"
                                                      "\n"
                                                      "  [0] \\fBbold\\fR\n"
                                                      ".EE\n"
                                                      ".\\\" run: status=0 stream=stdout\n"
                                                      "text\n"
                                                      ".\\\" run: status=0\n",
                                                      document);
    EXPECT_EQ(document.errors, (std::vector<std::string>{"line 11: no .EX block after the marker",
                                                         "line 13: a marker needs status= and stream="}));
    ASSERT_EQ(document.examples.size(), 1u);
    document.errors.clear();
    read_rendered_examples(rendered_page(marked), document);
    EXPECT_EQ(document.errors, std::vector<std::string>{});
    EXPECT_TRUE(document.examples[0].elided_start);
    EXPECT_EQ(document.examples[0].text, "TAP -> it's \\xHH\n\n  [0] bold\n");
    EXPECT_EQ(document.examples[0].scenario, "devices none");
}

TEST(documented_examples, a_rendered_page_without_its_blocks_is_reported)
{
    example_document document;
    mark_man_page_examples(".\\\" run: status=0 stream=stdout\n.EX\nA\n.EE\n", document);
    read_rendered_examples("A\n", document);
    EXPECT_EQ(document.errors, std::vector<std::string>{"rendered page: 1 marked block(s) not found"});
}

TEST(documented_examples, an_elided_block_stands_for_the_complete_output_before_its_first_line)
{
    documented_example example;
    example.elided_start = true;
    example.text = "C\nD\n";
    EXPECT_EQ(whole_stream(example, "A\nB\nC\nX\n"), "A\nB\nC\nD\n");
    example.text = "B\n";
    EXPECT_EQ(whole_stream(example, "AB\nB\n"), "AB\nB\n");
    example.text = "Z\n";
    EXPECT_EQ(whole_stream(example, "A\nB\n"), "");
    example.elided_start = false;
    EXPECT_EQ(whole_stream(example, "A\n"), "Z\n");
}

// The version a release carries: project(... VERSION) in CMakeLists.txt with
// the day set beside it, CHANGELOG.md's newest release below its Unreleased
// section, the footer and date of each man page, and the Debian changelog's
// newest entry.
TEST(release_version, is_the_same_in_every_document)
{
    const std::string cmake = test_support::read_whole_file(CMAKE_LISTS_PATH);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(cmake, found, std::regex(R"(project\(ppc405_jtag_idcode_eng VERSION ([0-9.]+) )")));
    const std::string version = found[1];
    ASSERT_TRUE(std::regex_search(cmake, found, std::regex(R"(set\(PPC405_RELEASE_DATE ([0-9-]+)\))")));
    const std::string date = found[1];

    const std::string changelog = test_support::read_whole_file(CHANGELOG_PATH);
    std::vector<std::string> headings;
    std::istringstream lines(changelog);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 3, "## ") == 0) {
            headings.push_back(line);
        }
    }
    ASSERT_GE(headings.size(), 2u);
    EXPECT_EQ(headings[0], "## Unreleased");
    EXPECT_EQ(headings[1], "## " + version + " - " + date);

    for (const char *page : {MAN_PAGE_PATH, EMULATED_MAN_PAGE_PATH, SCENARIO_PAGE_PATH}) {
        SCOPED_TRACE(page);
        const std::string rendered = rendered_page(test_support::read_whole_file(page));
        ASSERT_TRUE(std::regex_search(rendered, found,
                                      std::regex(R"(\n(\S+ \S+) +([0-9]{4}-[0-9]{2}-[0-9]{2}) *\S+\([17]\)\n*$)")))
            << rendered.substr(rendered.size() > 200 ? rendered.size() - 200 : 0);
        EXPECT_EQ(found[1].str(), "ppc405_jtag_idcode_eng " + version);
        EXPECT_EQ(found[2].str(), date);
    }

    const std::string debian_changelog = test_support::read_whole_file(DEBIAN_CHANGELOG_PATH);
    EXPECT_EQ(debian_changelog.substr(0, debian_changelog.find('\n')),
              "@PPC405_DEB_NAME@ (" + version + ") unstable; urgency=medium");
}

} // namespace
} // namespace documentation_test
