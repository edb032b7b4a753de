// roadsim-eval with more --jobs than the system lets it start: a message and exit 1, nothing
// written, instead of an abort.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.hpp"
#include "scratch.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROADSIM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROADSIM_SANITIZED 1
#endif
#endif

namespace roadsim {
namespace {

using evaltest::Ran;
using evaltest::run;
using evaltest::Scratch;

TEST(ThreadLimitTest, JobsTheSystemRefusesEndTheRunWithTheReason) {
#if defined(ROADSIM_SANITIZED)
    // The sanitizers' reserved memory alone exceeds the limit: the program would not start.
    GTEST_SKIP() << "an address-space limit and a sanitized roadsim-eval do not mix";
#endif
    Scratch scratch;
    const std::string scenario = scratch.write("short/input.txt", evaltest::scenarios::shortRoad());
    constexpr int copies = 1024;  // the most --jobs takes
    // An address space with room for a few dozen thread stacks.
    const std::vector<std::string> limited = {"/bin/sh", "-c", "ulimit -v 400000 && exec \"$0\" \"$@\"",
                                              ROADSIM_EVAL};
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--lint"}}) {
        std::vector<std::string> arguments = mode;
        arguments.insert(arguments.end(), {"--jobs", std::to_string(copies)});
        arguments.insert(arguments.end(), copies, scenario);
        SCOPED_TRACE(mode.empty() ? "runs" : "lint");
        const Ran ran = run(scratch, arguments, limited);
        EXPECT_EQ(ran.code, 1) << ran.err;
        EXPECT_NE(ran.err.find("roadsim-eval: cannot start thread"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.out, "");
        // The same run on the threads it can start.
        arguments[mode.size() + 1] = "4";
        EXPECT_EQ(run(scratch, arguments, limited).code, 0);
    }
}

}  // namespace
}  // namespace roadsim
