// roadsim-eval used as scripts, full disks and hurried hands use it: numbers as typed, every
// write checked, no half files, no output over an input.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "scratch.hpp"

namespace roadsim {
namespace {

using evaltest::Ran;
using evaltest::run;
using evaltest::Scratch;
namespace scenarios = evaltest::scenarios;

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(NumbersTest, DecimalAsTypedOrRefusedWithTheRange) {
    Scratch scratch;
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> made;  // the scenarios generated; none when refused
        const char* range = "";         // the range the refusal names
    } cases[] = {
        {{"--seed", "010"}, {"creep-10"}},
        {{"--seed", "09"}, {"creep-9"}},
        {{"--seed", "0"}, {"creep-0"}},
        {{"--seed", "18446744073709551615"}, {"creep-18446744073709551615"}},
        {{"--seed", "18446744073709551616"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "99999999999999999999"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "-1"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "+1"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "0x10"}, {}, "0 to 18446744073709551615"},
        {{"--seed", "1e3"}, {}, "0 to 18446744073709551615"},
        {{"--seed", ""}, {}, "0 to 18446744073709551615"},
        {{"--count", "003", "--seed", "7"}, {"creep-7", "creep-8", "creep-9"}},
        {{"--count", "0"}, {}, "1 to 1000000"},
        {{"--count", "1000001"}, {}, "1 to 1000000"},
        {{"--count", "-2"}, {}, "1 to 1000000"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string dir = scratch.path("g" + std::to_string(++n));
        std::vector<std::string> arguments{"--generate", "creep", dir};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Ran r = run(scratch, arguments);
        const std::string name = c.arguments[0] + " " + c.arguments[1];
        EXPECT_EQ(names(dir), c.made) << name;
        EXPECT_EQ(r.code, c.made.empty() ? 64 : 0) << name << "\n" << r.err;
        if (c.made.empty()) {
            EXPECT_NE(r.err.find(c.range), std::string::npos) << name << "\n" << r.err;
        }
    }

    // --jobs the same way, on a run.
    const std::string input = scratch.write("input.txt", scenarios::shortRoad());
    EXPECT_EQ(run(scratch, {"--jobs", "02", input}).code, 0);
    for (const char* jobs : {"0", "1025", "-1", "2.5", "0x2"}) {
        const Ran r = run(scratch, {"--jobs", jobs, input});
        EXPECT_EQ(r.code, 64) << jobs;
        EXPECT_NE(r.err.find("1 to 1024"), std::string::npos) << jobs << "\n" << r.err;
    }

    // An empty family name is no family.
    const Ran empty = run(scratch, {"--generate", "", scratch.path("e")});
    EXPECT_EQ(empty.code, 64);
    EXPECT_NE(empty.err.find("no family"), std::string::npos) << empty.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.path("e")));
}

}  // namespace
}  // namespace roadsim
