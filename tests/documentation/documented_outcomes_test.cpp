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
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "documented_examples.h"
#include "scenario.h"
#include "support/child_process.h"
#include "support/emulated_program.h"
#include "support/program_oracle.h"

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
// adapter, a failed synchronisation, an unplug; a match on a chip of four
// interfaces; and a fault that never took effect.
TEST(documented_outcomes, scenario_page_examples_are_what_the_program_prints)
{
    const example_document document = document_at(SCENARIO_PAGE_PATH, rendered_man_page_examples);
    expect_examples_match_runs(SCENARIO_PAGE_PATH, document);
    std::multiset<int> statuses;
    for (const documented_example &example : document.examples) {
        statuses.insert(example.exit_status);
    }
    EXPECT_EQ(statuses, (std::multiset<int>{0, 0, 0, 2, 2, 2, 1, 1, 1, 1, 1, 64, 64}));
    expect_each_example_shows_its_command(document, posix_command);
}

// The page's account of a refused scenario, for each way it is refused: the
// banner on standard output (the scenario is read at the first driver
// call), one line on standard error, exit status 64.
TEST(documented_outcomes, a_refused_scenario_prints_the_banner_then_its_one_line)
{
    test_support::temporary_directory directory("refused-scenario");
    const std::string missing = directory.path() + "/missing.scenario";
    struct refusal {
        const char *name;
        std::map<std::string, std::string> environment;
        std::string stderr_text;
    };
    const refusal refusals[] = {
        {"malformed",
         {{"FT232H_EMU_SCENARIO", "devices 1"}},
         "ft232h-emu: scenario: line 1: item 'devices 1': expected 'none'\n"},
        {"missing_file",
         {{"FT232H_EMU_SCENARIO_FILE", missing}},
         "ft232h-emu: scenario: cannot read FT232H_EMU_SCENARIO_FILE '" + missing + "': No such file or directory\n"},
        {"file_a_directory",
         {{"FT232H_EMU_SCENARIO_FILE", directory.path()}},
         "ft232h-emu: scenario: cannot read FT232H_EMU_SCENARIO_FILE '" + directory.path() + "': a directory\n"},
    };
    for (const refusal &c : refusals) {
        SCOPED_TRACE(c.name);
        const test_support::emulated_run run =
            test_support::run_emulated_program(PROGRAM_EXECUTABLE, c.environment, time_limit_seconds);
        ASSERT_TRUE(run.started) << run.failure;
        EXPECT_EQ(run.exit_status, 64) << test_support::how_it_ended(run);
        EXPECT_EQ(run.stdout_text, oracle::banner);
        EXPECT_EQ(run.stderr_text, c.stderr_text);
    }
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

// Every kind the emulator models, and no other, where a user or a developer
// reads which kinds there are: the grammar at the top of scenario.h, the
// scenario page's `device chip=`, and docs/peers.md's table of kinds with
// each one's product ID and bcdDevice, all in the table's order.
TEST(documented_outcomes, the_pages_name_every_emulated_kind)
{
    const std::string names = emu::chip_kind_names();
    std::string rows;
    std::istringstream each(names);
    for (std::string name; std::getline(each, name, '|');) {
        const emu::chip_kind_row *kind = emu::chip_kind_named(name);
        ASSERT_NE(kind, nullptr) << name;
        char row[64];
        std::snprintf(row, sizeof row, "%s 0x%04X 0x%04X\n", name.c_str(), kind->product_id, kind->bcd_device);
        rows += row;
    }

    const auto matches = [](const std::string &text, const std::regex &pattern, auto &&written) {
        std::vector<std::string> found;
        for (std::sregex_iterator at(text.begin(), text.end(), pattern), end; at != end; ++at) {
            found.push_back(written(*at));
        }
        return found;
    };
    const auto group = [](const std::smatch &match) { return match[1].str(); };
    EXPECT_EQ(
        matches(test_support::read_whole_file(SCENARIO_HEADER_PATH), std::regex("device \\[chip=([^\\]]*)\\]"), group),
        std::vector<std::string>{names});
    EXPECT_EQ(matches(test_support::read_whole_file(SCENARIO_PAGE_PATH), std::regex("\" \\[\" chip=([^\"]*) \"\\]"),
                      [](const std::smatch &match) { return std::regex_replace(match[1].str(), std::regex(" "), ""); }),
              std::vector<std::string>{names});
    const std::vector<std::string> table_rows = matches(
        test_support::read_whole_file(PEERS_PAGE_PATH),
        std::regex("\n *\\| `([a-z0-9]+)`(?: \\(default\\))? \\| (0x[0-9A-F]{4}) \\| (0x[0-9A-F]{4}) \\|"),
        [](const std::smatch &match) { return match[1].str() + " " + match[2].str() + " " + match[3].str() + "\n"; });
    std::string documented_rows;
    for (const std::string &row : table_rows) {
        documented_rows += row;
    }
    EXPECT_EQ(documented_rows, rows);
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

// The paragraphs of a rendered section, each with its lines' indentation
// and words as rendered; the adjustment's spaces between words (which
// groff spreads from alternate sides, line by line) as one.
std::vector<std::string> section_paragraphs(const std::string &rendered, const std::string &heading)
{
    std::vector<std::string> paragraphs;
    std::istringstream lines(rendered);
    bool inside = false;
    std::string paragraph;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            inside = line == heading;
            continue;
        }
        if (!inside) {
            continue;
        }
        if (line.empty()) {
            if (!paragraph.empty()) {
                paragraphs.push_back(paragraph);
            }
            paragraph.clear();
        } else {
            const std::size_t indent = line.find_first_not_of(' ');
            paragraph += line.substr(0, indent) + as_one_line(line.substr(indent)) + "\n";
        }
    }
    if (!paragraph.empty()) {
        paragraphs.push_back(paragraph);
    }
    return paragraphs;
}

// Where the Windows text only leaves out what Windows refuses, each
// paragraph it keeps reads as on the other systems' page, laid out the same:
// an entry left out takes nothing of the next paragraph with it.
TEST(documented_outcomes, windows_scenario_text_leaves_out_entries_whole)
{
    const std::string troff = test_support::read_whole_file(SCENARIO_PAGE_PATH);
    const std::string posix = rendered_page(troff);
    const std::string windows = rendered_page(troff, true);
    for (const char *heading : {"ITEMS", "ENVIRONMENT"}) {
        SCOPED_TRACE(heading);
        const std::vector<std::string> all = section_paragraphs(posix, heading);
        const std::vector<std::string> kept = section_paragraphs(windows, heading);
        ASSERT_FALSE(kept.empty());
        std::size_t next = 0;
        for (const std::string &paragraph : kept) {
            while (next < all.size() && all[next] != paragraph) {
                ++next;
            }
            EXPECT_LT(next, all.size()) << "a paragraph of the Windows text, not as on the page:\n" << paragraph;
            if (next == all.size()) {
                break;
            }
            ++next;
        }
    }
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

TEST(documented_examples, reads_a_continued_command_and_a_block_that_leaves_out_the_end)
{
    const example_document document = markdown_examples("<!-- run: scenario=\"x\" status=0 stream=stdout -->\n"
                                                        "```\n"
                                                        "$ FT232H_EMU_SCENARIO='x' \\\n"
                                                        "    program\n"
                                                        "A \\\n"
                                                        "B\n"
                                                        "...\n"
                                                        "```\n");
    EXPECT_EQ(document.errors, std::vector<std::string>{});
    ASSERT_EQ(document.examples.size(), 1u);
    EXPECT_EQ(document.examples[0].commands, std::vector<std::string>{"FT232H_EMU_SCENARIO='x' program"});
    EXPECT_FALSE(document.examples[0].elided_start);
    EXPECT_TRUE(document.examples[0].elided_end);
    EXPECT_EQ(document.examples[0].text, "A \\\nB\n");
}

// What an elided block leaves out comes from the complete output: the lines
// before its first line, after its last line, or both; nothing when that
// line is not there.
TEST(documented_examples, an_elided_block_stands_for_the_complete_output_around_it)
{
    struct elision {
        bool start;
        bool end;
        const char *text;
        const char *complete;
        const char *whole;
    };
    const elision cases[] = {
        {true, false, "C\nD\n", "A\nB\nC\nX\n", "A\nB\nC\nD\n"},
        {true, false, "B\n", "AB\nB\n", "AB\nB\n"},
        {true, false, "Z\n", "A\nB\n", ""},
        {false, false, "Z\n", "A\n", "Z\n"},
        {false, true, "A\nB\n", "A\nB\nC\nD\n", "A\nB\nC\nD\n"},
        {false, true, "X\nC\n", "A\nB\nC\nD\n", "X\nC\nD\n"},
        {false, true, "Z\n", "A\nB\n", ""},
        {true, true, "B\n", "A\nB\nC\n", "A\nB\nC\n"},
    };
    for (const elision &c : cases) {
        documented_example example;
        example.elided_start = c.start;
        example.elided_end = c.end;
        example.text = c.text;
        EXPECT_EQ(whole_stream(example, c.complete), c.whole) << c.text << " in " << c.complete;
    }
}

// The version a release carries: project(... VERSION) in CMakeLists.txt with
// the day set beside it, CHANGELOG.md's newest release below its Unreleased
// section, the footer of each man page (the version and its day, apart from
// the page's title), and the Debian changelog's newest entry.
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
        ASSERT_TRUE(std::regex_search(rendered, found, std::regex(R"(\n(\S+ \S+) \((\S+)\)   +\S+\([17]\)\n*$)")))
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
