// The checker's findings, each at the line and column of the token it is about.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "eval/lint.hpp"
#include "scratch.hpp"

namespace roadsim {
namespace {

using evaltest::Scratch;

// A clean scenario that fits 80 x 24, one section a line; each case changes some lines.
struct Text {
    std::string timeLimit = "100";
    std::string lanes = "1 0 0 60 10";
    std::string signs = "0";
    std::string car = "5 5 1 0 50 5 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1";
    std::string vehicles = "1 bus 40 5 2 -1 0 0.5";
    std::string after = "";

    std::string text() const {
        return timeLimit + "\n" + lanes + "\n" + signs + "\n" + car + "\n" + vehicles + "\n" + after;
    }
};

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> findings;  // "LINE:COLUMN: message"
    bool unreadable = false;
};

const Case cases[] = {
    {"clean", Text{}.text(), {}},
    {"clamped values, as read and as kept",
     Text{.lanes = "1 -5 -1 60 10",
          .car = "5 5 1 0 50 5 2 2 500 0.1 1 0.5 0.1 0.1 0.2 0.1",
          .vehicles = "1 bus 40 5 2 -1 0 7"}
         .text(),
     {"2:3: lane #1 x -5 clamped to 0", "2:6: lane #1 y -1 clamped to 0",
      "4:18: car visible range 500 clamped to 100", "5:19: vehicle bus speed 7 clamped to 2"}},
    {"negative count", Text{.vehicles = "-1"}.text(),
     {"5:1: Cannot parse vehicle count: -1 is negative"}, true},
    {"count over its limit", Text{.lanes = "1 -5 0 60 10", .vehicles = "101"}.text(),
     {"2:3: lane #1 x -5 clamped to 0", "5:1: Cannot parse vehicle count: 101 is over the limit of 100"},
     true},
    {"bad token", Text{.vehicles = "1 bus 40 x 2 -1 0 0.5"}.text(),
     {"5:10: Cannot parse vehicle bus"}, true},
    {"the file ends inside a record", "100\n1 0 0 60 10\n0\n5 5 1 0 50",
     {"4:11: Cannot parse car"}, true},
    {"no file", "", {"1:1: Cannot parse time limit"}, true},
    {"a sign on a lane that does not exist", Text{.signs = "2 0 1 10 0 1 2 10 0"}.text(),
     {"3:12: traffic sign #2 stands on lane 1 of a road with 1 lane (numbered from 0)"}},
    {"a vehicle heading of length zero", Text{.vehicles = "1 bus 40 5 2 0 0 0.5"}.text(),
     {"5:14: vehicle bus has a heading of length zero: it stands still"}},
    {"tokens after the last vehicle", Text{.after = "\n  van 1 2 3 4 5 6\n"}.text(),
     {"7:3: tokens after the last vehicle are never read (a count too small?)"}},
    {"the car starts off every lane, touching a vehicle",
     Text{.car = "5 12 1 0 50 5 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1",
          .vehicles = "2 bus 40 5 2 -1 0 0.5 cab 5 13 1 -1 0 0.5"}
         .text(),
     {"4:1: the car starts off every lane", "5:23: the car starts touching vehicle cab"}},
    {"a destination off every lane", Text{.car = "5 5 1 0 50 15 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1"}.text(),
     {"4:9: the destination lies off every lane"}},
    {"a scene wider than 80 columns", Text{.lanes = "1 0 0 100 10"}.text(),
     {"2:7: lane #1's far corner at (100, 10) falls outside an 80 x 24 terminal"}},
};

TEST(LintTest, FindingsStandWhereTheirTokensStand) {
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.text.empty() ? scratch.path("absent.txt") : scratch.write("input.txt", c.text);
        const LintReport report = lint(path);
        std::vector<std::string> findings;
        for (const Finding& f : report.findings) {
            findings.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.message);
        }
        EXPECT_EQ(findings, c.findings);
        EXPECT_EQ(report.unreadable, c.unreadable);
    }
}

TEST(LintTest, ADirectoryIsCheckedThroughItsInputFile) {
    Scratch scratch;
    scratch.write("s/input.txt", Text{.vehicles = "1 bus 40 5 2 0 0 0.5"}.text());
    const std::string file = (std::filesystem::path(scratch.path("s")) / "input.txt").string();
    const LintReport report = lint(scratch.path("s"));
    EXPECT_EQ(report.file, file);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(formatFinding(report.file, report.findings[0]),
              file + ":5:14: vehicle bus has a heading of length zero: it stands still");
}

}  // namespace
}  // namespace roadsim
