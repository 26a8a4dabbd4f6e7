// What the README and the man page show a user of each outcome, against what
// the program prints: every marked example is run on the emulated build in
// the scenario its marker names, and the stream it shows must be what the
// run wrote, byte for byte, with the exit status it names. Both documents
// must show the same set of outcomes. The examples are read from the files
// at run time, so an edited example is checked as it stands.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "documented_examples.h"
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

void expect_examples_match_runs(const char *path, const example_document &document)
{
    for (const std::string &error : document.errors) {
        ADD_FAILURE() << path << ": " << error;
    }
    ASSERT_FALSE(document.examples.empty()) << path << " has no marked example";
    const std::string complete = first_complete_stdout(document);
    for (const documented_example &example : document.examples) {
        SCOPED_TRACE(std::string(path) + ":" + std::to_string(example.line) + " scenario \"" + example.scenario + "\"");
        std::map<std::string, std::string> environment{{"FT232H_EMU_CLOCK", "virtual"}};
        if (example.has_scenario) {
            environment["FT232H_EMU_SCENARIO"] = example.scenario;
        }
        const test_support::emulated_run run =
            test_support::run_emulated_program(PROGRAM_EXECUTABLE, environment, time_limit_seconds);
        ASSERT_TRUE(run.started) << run.failure;
        EXPECT_EQ(run.exit_status, example.exit_status) << test_support::how_it_ended(run) << "\n" << run.stderr_text;
        const std::string shown = whole_stream(example, complete);
        EXPECT_FALSE(shown.empty()) << "the block's first line is not in the document's first complete output";
        EXPECT_EQ(example.stream == "stdout" ? run.stdout_text : run.stderr_text, shown);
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
    expect_examples_match_runs(MAN_PAGE_PATH, document_at(MAN_PAGE_PATH, man_page_examples));
}

std::set<std::pair<std::string, int>> outcomes_of(const example_document &document)
{
    std::set<std::pair<std::string, int>> outcomes;
    for (const documented_example &example : document.examples) {
        outcomes.insert({example.scenario, example.exit_status});
    }
    return outcomes;
}

TEST(documented_outcomes, readme_and_man_page_show_the_same_outcomes)
{
    EXPECT_EQ(outcomes_of(document_at(README_PATH, markdown_examples)),
              outcomes_of(document_at(MAN_PAGE_PATH, man_page_examples)));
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

TEST(documented_examples, reads_man_page_blocks_through_their_escapes)
{
    const example_document document = man_page_examples(".\\\" run: scenario=\"devices none\" status=1 stream=stderr\n"
                                                        ".PP\n"
                                                        ".EX\n"
                                                        "\\&...\n"
                                                        "TAP \\-> it\\(aqs \\e\n"
                                                        ".EE\n"
                                                        ".\\\" run: status=0 stream=stdout\n"
                                                        ".EX\n"
                                                        "\\fBbold\\fR\n"
                                                        ".EE\n");
    ASSERT_EQ(document.examples.size(), 1u);
    EXPECT_TRUE(document.examples[0].elided_start);
    EXPECT_EQ(document.examples[0].text, "TAP -> it's \\\n");
    EXPECT_EQ(document.errors, (std::vector<std::string>{"line 9: unknown troff escape in: \\fBbold\\fR"}));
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

} // namespace
} // namespace documentation_test
