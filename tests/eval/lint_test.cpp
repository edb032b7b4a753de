// The checker's findings, each at the line and column of the token it is about.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eval/lint.hpp"
#include "scratch.hpp"

namespace roadsim {
namespace {

using evaltest::Scratch;

// A clean scenario that fits 80 x 24, one section a line; each case changes some lines. Its lane
// starts in world row 1, below the speed.
struct Text {
    // The members stand in the order of the file's lines, and designated initialisers must name
    // them in that same order, so a case that changes the lanes and the car writes .lanes before
    // .car.
    std::string timeLimit = "100";
    // A count, then x, y and two extents for each lane. The far corner is the start plus the
    // extents: 0 1 100 10 ends at (100, 11).
    std::string lanes = "1 0 1 60 10";
    std::string signs = "0";
    // The fifth and sixth values are the destination, which starts at column 9. The ninth is the
    // visible range, at column 18. Changing the width of an earlier number here shifts the columns
    // that cases expect on this line.
    std::string car = "5 5 1 0 50 5 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1";
    // After the count comes a name, a position, a size, a two-number heading and a speed. With
    // these widths the heading starts at column 14 and the speed at column 19, where the findings
    // about them are expected.
    std::string vehicles = "1 bus 40 5 2 -1 0 0.5";
    std::string after = "";

    std::string text() const {
        return timeLimit + "\n" + lanes + "\n" + signs + "\n" + car + "\n" + vehicles + "\n" + after;
    }
};

// One input file and everything the checker must say about it.
struct Case {
    const char* name;
    std::string text;
    // Compared whole and in order, so an extra finding fails the case as much as a missing one.
    // Findings of one kind fold into the first of them: speeds 7 and 9 over the limit of 2 give
    // one entry, for the 7, ending "(and 1 more like it)".
    std::vector<std::string> findings;  // "LINE:COLUMN: message"
    // True where reading stops before the end of the records. What was found up to that point is
    // still reported, as with the clamped lane x ahead of a vehicle count of 101, and the last
    // finding then says what could not be parsed.
    bool unreadable = false;
};

// What a mark or an outline drawn over the speed is told.
const std::string speedHidden =
    " is drawn in row 1 over the speed, which the program writes there first: the speed will not "
    "show (world y from -0.5 to below 0.5 is row 1)";

// Columns count from 1, in bytes. The control-byte case gives its length, 11, because a string
// built from the bare literal would end at the NUL. The wrapped numbers are taken modulo 2^64 =
// 18446744073709551616: -18446744073709551615 becomes 1 and is accepted with a finding, while
// -18446744073709551515 would become 101 and is refused. In "a car record cut short" the second
// car is read from the vehicles line: its 1 passes as a number and "bus", at 6:3, does not.
const Case cases[] = {
    {"clean", Text{}.text(), {}},
    {"clamped values, as read and as kept",
     Text{.lanes = "1 -5 -1 60 10",
          .car = "5 5 1 0 50 5 2 2 500 0.1 1 0.5 0.1 0.1 0.2 0.1",
          .vehicles = "1 bus 40 5 2 -1 0 7"}
         .text(),
     {"2:3: lane #1 x -5 clamped to 0", "2:6: lane #1 y -1 clamped to 0",
      "2:6: lane #1's outline" + speedHidden, "4:18: car visible range 500 clamped to 100",
      "5:19: vehicle bus speed 7 clamped to 2"}},
    {"negative count",
     Text{.vehicles = "-1"}.text(),
     {"5:1: Cannot parse vehicle count: -1 is negative"},
     true},
    {"count over its limit",
     Text{.lanes = "1 -5 0 60 10", .vehicles = "101"}.text(),
     {"2:3: lane #1 x -5 clamped to 0",
      "5:1: Cannot parse vehicle count: 101 is over the limit of 100"},
     true},
    {"bad token",
     Text{.vehicles = "1 bus 40 x 2 -1 0 0.5"}.text(),
     {"5:10: Cannot parse vehicle bus"},
     true},
    {"the file ends inside a record",
     "100\n1 0 0 60 10\n0\n5 5 1 0 50",
     {"4:11: Cannot parse car"},
     true},
    {"an empty file", "", {"1:1: Cannot parse time limit"}, true},
    {"a byte-order mark",
     "\xEF\xBB\xBF" + Text{}.text(),
     {"1:1: a UTF-8 byte-order mark, which the reader cannot read past; save it as UTF-8 without a "
      "byte-order mark (in Notepad: Save As, Encoding \"UTF-8\", not \"UTF-8 with BOM\")",
      "1:1: Cannot parse time limit"},
     true},
    {"a sign on a lane that does not exist",
     Text{.signs = "2 0 1 10 0 1 2 10 0"}.text(),
     {"3:12: traffic sign #2 stands on lane #2 (written 1, counted from 0) of a road with 1 lane"}},
    {"a time limit with a fraction",
     Text{.timeLimit = "300.5"}.text(),
     {"1:1: the time limit is written 300.5: it must be a whole number, and the reader takes the "
      ".5 as the next value",
      "1:4: Cannot parse lane count"},
     true},
    {"a count with a fraction",
     Text{.vehicles = "1.0 bus 40 5 2 -1 0 0.5"}.text(),
     {"5:1: the vehicle count is written 1.0: it must be a whole number, and the reader takes the "
      ".0 as the next value",
      "5:5: Cannot parse vehicle .0"},
     true},
    {"a fraction with control bytes, quoted escaped",
     Text{.vehicles = std::string("1.\x1b[2J\0 bus", 11)}.text(),
     {"5:1: the vehicle count is written 1.\\x1B[2J\\x00: it must be a whole number, and the "
      "reader "
      "takes the .\\x1B[2J\\x00 as the next value",
      "5:9: Cannot parse vehicle .\\x1B[2J\\x00"},
     true},
    {"a sign's lane with a fraction",
     Text{.signs = "1 0.0 1 10 0"}.text(),
     {"3:3: traffic sign #1's lane is written 0.0: it must be a whole number, and the reader takes "
      "the .0 as the next value",
      "3:4: Cannot parse traffic sign #1"},
     true},
    {"a vehicle heading of length zero",
     Text{.vehicles = "1 bus 40 5 2 0 0 0.5"}.text(),
     {"5:14: vehicle bus has a heading of length zero: it stands still"}},
    {"tokens after the last vehicle",
     Text{.after = "\n  van 1 2 3 4 5 6\n"}.text(),
     {"7:3: tokens after the last vehicle are never read (a count too small?)"}},
    {"the car starts off every lane, touching a vehicle",
     Text{.car = "5 12 1 0 50 5 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1",
          .vehicles = "2 bus 40 5 2 -1 0 0.5 cab 5 13 1 -1 0 0.5"}
         .text(),
     {"4:1: the car starts off every lane", "5:23: the car starts touching vehicle cab"}},
    {"a destination off every lane",
     Text{.car = "5 5 1 0 50 15 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1"}.text(),
     {"4:9: the destination lies off every lane"}},
    {"a scene wider than 80 columns",
     Text{.lanes = "1 0 1 100 10"}.text(),
     {"2:7: lane #1's far corner at (100, 11) falls outside a terminal of 80 x 24"}},
    {"a finding that recurs, once with a count",
     Text{.lanes = "3 0 0 100 10 0 10 100 10 0 20 100 10",
          .vehicles = "3 bus 40 5 2 -1 0 7 cab 30 5 2 -1 0 9 van 20 5 2 0 0 0.5"}
         .text(),
     {"2:5: lane #1's outline" + speedHidden,
      "2:7: lane #1's far corner at (100, 10) falls outside a terminal of 80 x 24 (and 2 more like "
      "it)",
      "5:19: vehicle bus speed 7 clamped to 2 (and 1 more like it)",
      "5:50: vehicle van has a heading of length zero: it stands still"}},

    // Several cars: each numbered, each checked as the one car is, and against the cars before it.
    {"several cars, clean", "cars 2\n" + Text{.car = Text{}.car + "\n50 8 1 0 5 8 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1"}.text(), {}},
    {"several cars, each judged",
     "cars 3\n" + Text{.car = "5 5 1 0 50 5 2 2 500 0.1 1 0.5 0.1 0.1 0.2 0.1\n"
                                "6 5 1 0 50 15 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1\n"
                                "40 12 1 0 50 5 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1"}.text(),
     {"5:18: car #1 visible range 500 clamped to 100", "6:1: car #2 starts touching car #1",
      "6:9: car #2's destination lies off every lane", "7:1: car #3 starts off every lane"}},
    {"no cars", "cars 0\n" + Text{}.text(), {"1:6: Cannot parse car count: 0, and a world needs at least one car"}, true},
    {"a car record cut short", "cars 2\n" + Text{}.text(), {"6:3: Cannot parse car #2"}, true},
    {"a word for the time limit", "cart 2\n" + Text{}.text(), {"1:1: Cannot parse time limit"}, true},
    {"a hundred cars on one spot: one finding a kind, with the count",
     [] {
         std::string cars;
         for (int i = 0; i < 100; ++i) cars += Text{}.car + "\n";
         // No vehicles, so the pairs of cars are all there is to find.
         return "cars 100\n" + Text{.car = cars, .vehicles = "0"}.text();
     }(),
     {"6:1: car #2 starts touching car #1 (and 4949 more like it)"}},

    // What the program does that a reader of the file would not expect.
    {"what is drawn over the speed in row 1, however it gets there",
     Text{.lanes = "2 0 0.4 60 10 2 0 10 0.6",
          .signs = "1 1 0 3 -4",
          .car = "5 5 1 0 5 0 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1"}
         .text(),
     {"2:5: lane #1's outline" + speedHidden + " (and 1 more like it)",
      "3:7: traffic sign #1" + speedHidden, "4:9: the destination" + speedHidden}},
    {"nothing over the speed: row 1 right of column 9, or row 2",
     Text{.lanes = "2 0 0.5 60 10 9 0 10 10", .signs = "1 0 0 9.5 0"}.text(),
     {}},
    {"a negative count read wrapped around",
     Text{.signs = "-18446744073709551615 0 0 10 1"}.text(),
     {"3:1: the traffic sign count is written -18446744073709551615: the reader wraps a negative "
      "count around and takes it as 1"}},
    {"a sign's lane and kind read wrapped around",
     Text{.signs = "1 -18446744073709551615 -1 10 1"}.text(),
     {"3:3: traffic sign #1's lane is written -18446744073709551615: the reader wraps a negative "
      "number around and takes it as 1",
      "3:3: traffic sign #1 stands on lane #2 (written -18446744073709551615, counted from 0) of a "
      "road with 1 lane",
      "3:25: traffic sign #1's kind is written -1: the reader wraps a negative number around and "
      "takes it as 18446744073709551615"}},
    {"a negative count that wraps past the limit is refused, not wrapped",
     Text{.signs = "-18446744073709551515"}.text(),
     {"3:1: Cannot parse traffic sign count: -18446744073709551515 is negative"},
     true},
};

// Runs the whole table through one scratch directory. Each case overwrites input.txt, so a file
// must be linted before the next one is written.
TEST(LintTest, FindingsStandWhereTheirTokensStand) {
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.write("input.txt", c.text);
        const LintReport report = lint(path);
        // Flattened to the table's "LINE:COLUMN: message" form, so that a mismatch prints both
        // lists in readable text.
        std::vector<std::string> findings;
        for (const Finding& f : report.findings) {
            findings.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.message);
        }
        // EXPECT rather than ASSERT, so that one failing case does not hide those after it.
        EXPECT_EQ(findings, c.findings);
        EXPECT_EQ(report.unreadable, c.unreadable);
    }
}

// A file that cannot be opened has no position to point at, so its formatted finding carries no
// file:line:column prefix, unlike the one in the directory test below.
TEST(LintTest, AFileThatCannotBeOpenedIsNamed) {
    Scratch scratch;
    const std::string absent = scratch.path("absent.txt");
    const LintReport report = lint(absent);
    EXPECT_TRUE(report.unreadable);
    // Must stop the test here: the next statement indexes the first finding.
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(formatFinding(report.file, report.findings[0]),
              "cannot open " + absent + ": No such file or directory");
}

TEST(LintTest, TheSceneIsCheckedAgainstTheSizeNamed) {
    Scratch scratch;
    // The far corner is drawn in column 101 and row 12.
    const std::string wide = scratch.write("input.txt", Text{.lanes = "1 0 1 100 10"}.text());
    // Columns and rows count from 0, so column 101 needs 102 columns and row 12 needs 13 rows: 102
    // x 13 is the smallest size that passes, and one less either way brings the finding back. No
    // size at all turns the check off.
    const struct {
        std::optional<ScreenSize> screen;
        std::size_t findings;
    } cases[] = {{ScreenSize{}, 1}, {ScreenSize{101, 24}, 1}, {ScreenSize{102, 13}, 0},
                 {ScreenSize{102, 12}, 1}, {std::nullopt, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen ? std::to_string(c.screen->columns) + "x" + std::to_string(c.screen->rows)
                              : "none");
        EXPECT_EQ(lint(wide, c.screen).findings.size(), c.findings);
    }
    // At 50 columns the destination, x 50, is outside as well, and it folds into the lane's
    // finding. The call to at() throws on an empty list, which fails the test instead of reading
    // past the end.
    EXPECT_EQ(lint(wide, ScreenSize{50, 24}).findings.at(0).message,
              "lane #1's far corner at (100, 11) falls outside a terminal of 50 x 24 (and 1 more like it)");

    // Both numbers must lie between 1 and 32767, joined by one lower-case x with nothing before or
    // after. An empty pair of braces means the text must be refused.
    const struct {
        const char* text;
        std::optional<std::pair<std::size_t, std::size_t>> size;
    } sizes[] = {{"80x24", std::pair{80, 24}}, {"1x32767", std::pair{1, 32767}}, {"0x24", {}},
                 {"80x", {}}, {"x24", {}}, {"80X24", {}}, {"80x24x1", {}}, {"32768x1", {}},
                 {"-80x24", {}}, {"none", {}}, {"", {}}};
    for (const auto& s : sizes) {
        const std::optional<ScreenSize> parsed = parseScreenSize(s.text);
        EXPECT_EQ(parsed.has_value(), s.size.has_value()) << s.text;
        // Both sides are dereferenced below, so a disagreement about whether the text parses is
        // left to the check above.
        if (parsed && s.size) {
            EXPECT_EQ(std::pair(parsed->columns, parsed->rows), *s.size) << s.text;
        }
    }
}

TEST(LintTest, ADirectoryIsCheckedThroughItsInputFile) {
    Scratch scratch;
    scratch.write("s/input.txt", Text{.vehicles = "1 bus 40 5 2 0 0 0.5"}.text());
    // Joined by the filesystem library, as the separator must match the one in the reported path
    // on whichever platform this runs.
    const std::string file = (std::filesystem::path(scratch.path("s")) / "input.txt").string();
    const LintReport report = lint(scratch.path("s"));
    // The report names the file inside the directory, not the directory that was passed in.
    EXPECT_EQ(report.file, file);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(formatFinding(report.file, report.findings[0]),
              file + ":5:14: vehicle bus has a heading of length zero: it stands still");
}

TEST(LintTest, RunSettingsTheProgramWouldReadOtherwiseThanMeant) {
    Scratch scratch;
    // The shared middle of several messages. Each expectation adds what the program falls back to,
    // which depends on how much could be read: after "1" the keyboard is kept, and after "50ms"
    // the 50 is too.
    const std::string meant =
        "two numbers are expected, the driver (0 built in, 1 keyboard) and the pause in ms; the "
        "program will use ";
    // A pause of 60000 ms passes and 60001 is reported. A negative one wraps modulo 2^32:
    // 4294967296 - 500 = 4294966796 ms. With a number missing, the finding stands just past the
    // last token, so "1" gives 1:2. The byte-order mark is a separate literal because the 1 after
    // it would otherwise be read as another digit of the \xBF escape.
    const struct {
        std::string text;
        std::vector<std::string> findings;
    } cases[] = {
        {"0 50\n", {}},
        {"1 0", {}},
        {"1 60000\n", {}},
        {"1 -500\n",
         {"1:3: a negative pause -500: the program reads it as 4294966796 ms (49.7 days) a tick"}},
        {"1 60001\n", {"1:3: a pause of 60001 ms, over a minute a tick"}},
        {"0\n\n  50 # slow\n",
         {"3:6: # after the two numbers: the program ignores the rest of the file"}},
        {"", {"1:1: no numbers: " + meant + "the built-in driver and no pause"}},
        {"manual 50\n",
         {"1:1: manual is not a number from 0 to 4294967295: " + meant +
          "the built-in driver and no pause"}},
        {"1\n", {"1:2: only one number: " + meant + "the keyboard and no pause"}},
        {"1 50ms\n",
         {"1:3: 50ms is not a number from 0 to 4294967295: " + meant +
          "the keyboard and 50 ms a tick"}},
        {"\xEF\xBB\xBF"
         "1 50\n",
         {"1:1: a UTF-8 byte-order mark, which the program cannot read past: it will use the "
          "built-in driver and no "
          "pause; save it as UTF-8 without a byte-order mark (in Notepad: Save As, Encoding "
          "\"UTF-8\", not "
          "\"UTF-8 with BOM\")"}},
    };
    for (const auto& c : cases) {
        const LintReport report = lintSettings(scratch.write("mode.txt", c.text));
        std::vector<std::string> got;
        for (const Finding& f : report.findings) {
            got.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
                          f.message);
        }
        EXPECT_EQ(got, c.findings) << c.text;
        // Holds even for an empty file or one that starts with a word: the program still runs on
        // its defaults, so bad settings yield findings but do not count as unreadable.
        EXPECT_FALSE(report.unreadable);
    }
    // A missing settings file is no finding at all, whereas lint() reports a missing scenario.
    EXPECT_TRUE(lintSettings(scratch.path("absent/mode.txt")).findings.empty());
}

}  // namespace
}  // namespace roadsim
