// roadsim-eval as a user runs it: arguments in, lines and an exit code out.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "scratch.hpp"
#include "support/pty_output.hpp"
#include "support/vterm_screen.hpp"

#ifndef ROADSIM_EVAL
#error "ROADSIM_EVAL must name the built tool"
#endif

namespace roadsim {
namespace {

using evaltest::Ran;
using evaltest::run;
using evaltest::Scratch;
namespace scenarios = evaltest::scenarios;

// The tool with its standard output and error on a terminal of `columns` x 24, read back as the
// terminal shows it.
struct OnTerminal {
    // The same mapping as in Ran: the exit code, or 128 plus the signal number when a signal ended
    // the tool, so an untrapped SIGINT and an exit with 130 look alike here.
    int code = -1;
    std::vector<std::string> rows;  // each screen row, trailing blanks cut
};
// `interruptWhen`, when given, is asked about the screen as it fills; the first time it holds,
// the tool gets SIGINT.
OnTerminal runOnTerminal(const std::vector<std::string>& arguments, int columns,
                         const std::function<bool(const VtermScreen&)>& interruptWhen = {}) {
    // The tool gets the slave side as its standard output and error, and this process reads the
    // master side. The size is set in openpty(), before the fork, so the tool finds it from its
    // first query on.
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    PtyOutput output(master);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child needs the slave side alone. If it kept the master too, the terminal would
        // still have an open reader after this process closed its own.
        close(master);
        // A new session has no controlling terminal, so Ctrl-C in the shell that runs the tests
        // does not reach the tool. The SIGINT a test wants comes from kill() below.
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        // 126 tells a failed set-up from 127, where execv() itself came back. Both leave through
        // _exit(), so the copy of the test program never runs its exit handlers or flushes its
        // buffers a second time.
        if (in < 0 || dup2(in, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(ROADSIM_EVAL)};
        // execv() takes pointers to non-const char but does not write through them. They point
        // into `arguments`, which lives until the new program replaces this one.
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ROADSIM_EVAL, argv.data());
        _exit(127);
    }
    // From here on the tool holds the last descriptors of the slave side, so the terminal hangs up
    // when it ends. A copy left open here would keep it alive.
    close(slave);
    VtermScreen screen(columns, 24);
    int status = 0;
    // Read while it runs, so that it never waits on a full terminal.
    bool interrupted = false;
    // With WNOHANG waitpid() gives 0 while the tool still runs. The call that returns its pid also
    // fills in `status` and ends the loop, so there is no second wait.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        screen.feed(output.poll(50));
        // The order of the tests matters: calling an empty std::function throws, and once the
        // signal is sent the condition is not asked again, so the tool gets at most one SIGINT.
        if (interruptWhen && !interrupted && interruptWhen(screen)) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    // The tool may have written between the last poll and its end. That rest, such as the final
    // summary or the clearing of a progress bar, has to be read before the master side is closed.
    screen.feed(output.sync());
    close(master);
    OnTerminal result{WIFEXITED(status)     ? WEXITSTATUS(status)
                      : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                            : -1,
                      {}};
    // The result has 24 rows whatever the tool wrote, so tests can index a row below the output
    // and find it empty.
    for (int row = 0; row < 24; ++row) {
        std::string text = screen.text(row);
        // On a blank row find_last_not_of() gives npos, and npos + 1 wraps to 0, so the whole row
        // is erased. For "ab  " it gives 1, and the erasure starts at 2.
        text.erase(text.find_last_not_of(' ') + 1);
        result.rows.push_back(text);
    }
    return result;
}

// The newline at the end of the text makes no extra entry: "a\nb\n" gives two lines and an empty
// text none. A blank line in between stays as an empty string, and a carriage return is kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Scenarios of every outcome in one scratch directory.
class ToolTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and calls this first, so every test starts
    // with its own copies of these files and may overwrite them.
    void SetUp() override {
        arrives = scratch.write("arrives/input.txt", scenarios::shortRoad());
        scratch.write("arrives/mode.txt", "1 50");
        keys = scratch.write("keys.txt", "we.......q");
        // The lane ends at x = 100 and the car starts at x = 95 with its destination at x = 500,
        // so driving towards it takes the car off the road.
        crashes = scratch.write("crashes.txt", "50\n1 0 0 100 10\n0\n" +
                                                   scenarios::car("95 5", "100 0", "500 5") + "0\n");
        // The time limit is 0 and the destination 490 away, so the run is over before the car can
        // get there.
        timesOut = scratch.write("times-out.txt", "0\n1 0 0 100 10\n0\n" +
                                                      scenarios::car("10 5", "1 0", "500 5") + "0\n");
        // The x stands where the lane's last number belongs, so reading fails at the first lane.
        unreadable = scratch.write("unreadable.txt", "50\n1 0 0 100 x\n");
        arrivesDir = scratch.path("arrives");
    }

    Scratch scratch;
    // `arrives` is the input.txt itself and `arrivesDir` the folder around it, which also holds
    // mode.txt. The tool reports a scenario under the path it was given, so a test must compare
    // with the one it passed.
    std::string arrives, arrivesDir, keys, crashes, timesOut, unreadable;
};

// The codes in the table: 0 for a run without complaint, 1 for a missed requirement or a lint
// finding, 2 for something that could not be read, 64 for a wrong command line and 74 for output
// that cannot be written. The last two are EX_USAGE and EX_IOERR of sysexits.h. Where both 1 and 2
// would apply, 2 wins.
TEST_F(ToolTest, ExitCodes) {
    // The lane is 100 long: too long for the 80 x 24 that --lint assumes, but within 120 x 40. One
    // file thus gives 1 by default and 0 with the larger size or with "none".
    const std::string wide = scratch.write("wide.txt", "100\n1 0 1 100 10\n0\n" + scenarios::car("5 5", "1 0", "50 5") + "0\n");
    // Most of the cases that expect 64 name `crashes`, which can be read, so the code has to come
    // from the options. The seed case starts at 2^64 - 1, and a count of 2 would need one seed
    // more than 64 bits hold.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int code;
    } cases[] = {
        {"every scenario read", {"--keys", keys, arrivesDir, crashes, timesOut}, 0},
        {"one unreadable", {crashes, unreadable}, 2},
        {"required outcome met", {"--require", "arrived", "--keys", keys, arrivesDir}, 0},
        {"required outcome missed", {"--require", "arrived", "--keys", keys, arrivesDir, crashes}, 1},
        {"unreadable beats a missed requirement", {"--require", "crashed", timesOut, unreadable}, 2},
        {"lint clean", {"--lint", arrivesDir}, 0},
        {"lint findings", {"--lint", crashes, scratch.write("heading.txt", "0 1 0 0 60 10 0 " +
                                                                           scenarios::car("5 5", "1 0", "50 5") +
                                                                           "1 v 9 9 1 0 0 0\n")},
         1},
        {"lint unreadable", {"--lint", crashes, unreadable}, 2},
        {"help", {"--help"}, 0},
        {"no path", {}, 64},
        {"unknown option", {"--fast", crashes}, 64},
        {"unknown driver", {"--driver", "wild", crashes}, 64},
        {"a driver and keys", {"--driver", "auto", "--keys", keys, crashes}, 64},
        {"a key script that does not exist", {"--keys", scratch.path("absent"), crashes}, 64},
        {"vehicle rows without a trace", {"--trace-vehicles", crashes}, 64},
        {"lint with a picture", {"--lint", "--svg", scratch.path("x.svg"), crashes}, 64},
        {"no jobs", {"--jobs", "0", crashes}, 64},
        {"unknown requirement", {"--require", "error", crashes}, 64},
        {"a size to fit without --lint", {"--fit", "100x40", crashes}, 64},
        {"a size that is none", {"--lint", "--fit", "big", crashes}, 64},
        {"no size to fit", {"--lint", "--fit", "none", wide}, 0},
        {"a size that fits", {"--lint", "--fit", "120x40", wide}, 0},
        {"80 x 24 unless named", {"--lint", wide}, 1},
        {"a path that does not exist", {crashes, scratch.path("absent")}, 2},
        {"lint, a path that does not exist", {"--lint", scratch.path("absent")}, 2},
        {"families", {"--families"}, 0},
        {"unknown family", {"--generate", "motorway", scratch.path("g")}, 64},
        {"generate without a directory", {"--generate", "creep"}, 64},
        {"generate into two directories", {"--generate", "creep", scratch.path("g"), scratch.path("h")}, 64},
        {"a parameter the family lacks", {"--generate", "creep", "--param", "lanes=2", scratch.path("g")}, 64},
        {"a parameter out of range", {"--generate", "creep", "--param", "distance=99", scratch.path("g")}, 64},
        {"a parameter that is no number", {"--generate", "creep", "--param", "distance=far", scratch.path("g")}, 64},
        {"a parameter without a family", {"--param", "distance=5", crashes}, 64},
        {"no scenarios", {"--generate", "creep", "--count", "0", scratch.path("g")}, 64},
        {"seeds past the largest", {"--generate", "creep", "--seed", "18446744073709551615", "--count", "2",
                                    scratch.path("g")}, 64},
        {"generate and lint", {"--generate", "creep", "--lint", scratch.path("g")}, 64},
        {"generate into a file", {"--generate", "creep", crashes}, 74},
    };
    for (const auto& c : cases) {
        const Ran r = run(scratch, c.arguments);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err;
        // A refused command line has to say why on standard error. The wording is left open.
        if (c.code == 64) {
            EXPECT_NE(r.err, "") << c.name;
        }
    }
    // As `roadsim --version` answers, whatever else is on the line.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", crashes}}) {
        const Ran version = run(scratch, arguments);
        EXPECT_EQ(version.code, 0) << version.err;
        // The literals are joined by the compiler, so ROADSIM_VERSION has to be defined as a
        // quoted string.
        EXPECT_EQ(version.out, "roadsim-eval " ROADSIM_VERSION "\n");
    }
}

TEST_F(ToolTest, JsonLinesInInputOrderWithTwoJobs) {
    // The first scenario runs far longer than the rest, so later ones finish first.
    std::vector<std::string> arguments{"--jobs", "2", "--keys", keys,
                                       scratch.write("long.txt", "500000\n1 0 0 100 10\n0\n" +
                                                                     scenarios::car("10 5", "0 0", "500 5") + "0\n")};
    for (int i = 0; i < 12; ++i) {
        arguments.push_back(i % 3 == 0 ? arrivesDir : i % 3 == 1 ? crashes : unreadable);
    }
    const Ran r = run(scratch, arguments);
    EXPECT_EQ(r.code, 2);
    const std::vector<std::string> out = lines(r.out);
    // The first four arguments are the options and their values, and the rest are scenarios. The 4
    // here and in the loop below has to change with the options in front.
    ASSERT_EQ(out.size(), arguments.size() - 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const nlohmann::json line = nlohmann::json::parse(out[i]);
        EXPECT_EQ(line["scenario"], arguments[i + 4]) << i;
    }
    EXPECT_EQ(nlohmann::json::parse(out[0])["outcome"], "time_limit");
    EXPECT_EQ(nlohmann::json::parse(out[1])["outcome"], "arrived");
    EXPECT_EQ(nlohmann::json::parse(out[2])["outcome"], "crashed");
    EXPECT_EQ(nlohmann::json::parse(out[3])["message"], "Cannot parse lane #1");
    // Not a terminal: no progress bar.
    EXPECT_EQ(r.err, "");
}

// A scenario of several cars gives a line per car, numbered, after the one-car scenario before it.
TEST_F(ToolTest, OneLinePerCar) {
    // The first car has the figures of shortRoad(), but without its key script it is expected to
    // run out of time instead of arriving. The second starts 5 before the lane's end with its
    // destination far beyond.
    const std::string two = scratch.write("two.txt", "cars 2\n50\n1 0 0 100 10\n0\n" +
                                                         scenarios::car("3 3.5", "1 0", "10 3.5") +
                                                         scenarios::car("95 8", "100 0", "500 8") + "0\n");
    const Ran r = run(scratch, {arrivesDir, two});
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 3u);
    // A scenario of one car has no "car" field at all, so a reader can tell it from car 0 of
    // several.
    EXPECT_FALSE(nlohmann::json::parse(out[0]).contains("car"));
    const nlohmann::json first = nlohmann::json::parse(out[1]);
    const nlohmann::json second = nlohmann::json::parse(out[2]);
    EXPECT_EQ(first["scenario"], two);
    EXPECT_EQ(first["car"], 0);
    EXPECT_EQ(first["outcome"], "time_limit");
    EXPECT_EQ(second["scenario"], two);
    EXPECT_EQ(second["car"], 1);
    EXPECT_EQ(second["outcome"], "crashed");
    EXPECT_EQ(second["reason"], nlohmann::json::array({"off_road"}));
}

TEST_F(ToolTest, TheTableOnRequest) {
    const Ran r = run(scratch, {"--format", "table", "--keys", keys, arrivesDir, crashes, timesOut, unreadable});
    const std::vector<std::string> out = lines(r.out);
    // A heading, a row for each of the four scenarios and the summary.
    ASSERT_EQ(out.size(), 6u);
    // rfind() with position 0 looks at the start of the string alone, so this asks whether the
    // heading begins with "scenario".
    EXPECT_EQ(out[0].rfind("scenario", 0), 0u);
    EXPECT_EQ(out[5], "4 scenarios: 1 arrived, 1 crashed, 1 timed out, 1 unreadable");
}

// Each path that holds no scenario is reported as such, apart from the reader's complaints.
TEST_F(ToolTest, PathsThatHoldNoScenario) {
    const Ran absent = run(scratch, {scratch.path("absent.txt"), crashes});
    EXPECT_EQ(absent.code, 2);
    const std::vector<std::string> out = lines(absent.out);
    ASSERT_EQ(out.size(), 2u);
    // The whole object is compared, so an additional field would fail the test as much as a wrong
    // one. The missing file gets its own line, in its place, and the next scenario still runs.
    EXPECT_EQ(nlohmann::json::parse(out[0]),
              (nlohmann::json{{"scenario", scratch.path("absent.txt")},
                              {"outcome", "error"},
                              {"ticks", 0},
                              {"message", "cannot open " + scratch.path("absent.txt") + ": No such file or directory"}}));
    EXPECT_EQ(nlohmann::json::parse(out[1])["outcome"], "crashed");

    // With --lint the complaint is a finding on standard output, not a message on standard error.
    const Ran lint = run(scratch, {"--lint", scratch.path("absent.txt")});
    EXPECT_EQ(lint.out, "cannot open " + scratch.path("absent.txt") + ": No such file or directory\n");
}

// `roadsim-eval examples/*` meets folders that are not scenarios (examples/python): they are
// passed over with a word, and a folder of scenario folders stands for them.
TEST_F(ToolTest, AFolderOfScenarioFoldersAndAFolderOfOtherThings) {
    const std::string a = (std::filesystem::path(scratch.path("set")) / "a").string();
    const std::string b = (std::filesystem::path(scratch.path("set")) / "b").string();
    const std::string other = (std::filesystem::path(scratch.path("set")) / "python").string();
    scratch.write("set/a/input.txt", scenarios::shortRoad());
    scratch.write("set/b/input.txt", scenarios::shortRoad());
    scratch.write("set/python/driver.py", "print('not a scenario')\n");
    scratch.write("set/notes.txt", "not a scenario either\n");
    // parse() throws on a line that is not JSON, so this also checks that the notes about folders
    // passed over stay out of standard output.
    const auto scenariosOf = [](const Ran& r) {
        std::vector<std::string> names;
        for (const std::string& line : lines(r.out)) names.push_back(nlohmann::json::parse(line)["scenario"]);
        return names;
    };

    // The paths are named out of alphabetical order on purpose: results follow the command line. A
    // folder passed over leaves the exit code at 0.
    const Ran each = run(scratch, {b, other, a});
    EXPECT_EQ(each.code, 0);
    EXPECT_EQ(scenariosOf(each), (std::vector<std::string>{b, a}));
    EXPECT_EQ(each.err, "roadsim-eval: " + other + " holds no input.txt: passed over\n");

    // Inside a folder the order expected is by name, although the file system may list entries in
    // any order. What is no scenario there, the python folder and notes.txt, goes unmentioned,
    // unlike a folder named on the command line.
    const Ran folder = run(scratch, {scratch.path("set")});
    EXPECT_EQ(folder.code, 0);
    EXPECT_EQ(scenariosOf(folder), (std::vector<std::string>{a, b}));
    EXPECT_EQ(folder.err, "");

    // When nothing is left after passing over, the run counts as unreadable instead of ending in a
    // silent success.
    const Ran nothing = run(scratch, {other});
    EXPECT_EQ(nothing.code, 2);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, "roadsim-eval: " + other + " holds no input.txt: passed over\n"
                           "roadsim-eval: no scenario to read\n");
}

// On a terminal the table fits its width, one screen row a scenario, as a terminal emulator shows it.
TEST_F(ToolTest, TheTableFitsTheTerminal) {
    // The cyclist stands at (9.4, 3.5), just where the key script brings the car to rest, so this
    // run crashes. The long name forces the table to cut the path.
    const std::string longPath = scratch.write("scenarios-from-the-generator/run-0001-oncoming-traffic.txt",
                                               scenarios::shortRoad("1\ncyclist 9.4 3.5 1 0 0 0\n"));
    // No --format is given: on a terminal the tool chooses the table, while the same call into a
    // file gives JSON lines.
    const std::vector<std::string> arguments{"--keys", keys, arrivesDir, longPath, timesOut, unreadable};
    for (const int columns : {80, 100, 60}) {
        SCOPED_TRACE(columns);
        const OnTerminal shown = runOnTerminal(arguments, columns);
        EXPECT_EQ(shown.code, 2);
        EXPECT_EQ(shown.rows[0].rfind("scenario", 0), 0u) << shown.rows[0];
        EXPECT_NE(shown.rows[1].find("arrived"), std::string::npos) << shown.rows[1];
        EXPECT_NE(shown.rows[2].find("crashed"), std::string::npos) << shown.rows[2];
        // The path is cut so that its end survives, since the file name is what tells scenarios
        // apart.
        EXPECT_NE(shown.rows[2].find("-traffic.txt"), std::string::npos) << shown.rows[2];
        EXPECT_NE(shown.rows[3].find("time_limit"), std::string::npos) << shown.rows[3];
        EXPECT_NE(shown.rows[4].find("error"), std::string::npos) << shown.rows[4];
        EXPECT_EQ(shown.rows[5], "4 scenarios: 1 arrived, 1 crashed, 1 timed out, 1 unreadable");
        // A row that wrapped would push the summary below row 5, so the summary in its place with
        // a blank row after it shows that each scenario took one screen row.
        EXPECT_EQ(shown.rows[6], "");
    }
    // Piped, the table asked for is as wide as it needs.
    const Ran piped = run(scratch, [&] {
        std::vector<std::string> a{"--format", "table"};
        a.insert(a.end(), arguments.begin(), arguments.end());
        return a;
    }());
    // Row 2 is the one with the long path. Wider than 100, it would not have fitted the terminals
    // above, so no width was applied.
    EXPECT_GT(lines(piped.out)[2].size(), 100u);
}

// The Windows build under wine gives the lines this build gives, on the examples, driven by
// their mode files and by a key script, and on a path that is not there. Windows ends its text
// lines with CR LF; the lines themselves are the same.
// Why the Windows build cannot be run here; nullptr when it can.
const char* windowsBuildMissing() {
    // The build is checked before wine, so when both are absent the message names the build.
    // ROADSIM_WINDOWS_EVAL has to be a string literal, as the rest of the message is joined to it.
    return !std::filesystem::exists(ROADSIM_WINDOWS_EVAL) ? ROADSIM_WINDOWS_EVAL
               " is not built: cmake --workflow --preset windows"
           : std::system("command -v wine >/dev/null") != 0
               ? "wine is not installed: Debian packages wine and wine64"
               : nullptr;
}

// CI sets ROADSIM_REQUIRE_WINDOWS_BUILD, so that a missing build fails there instead of passing
// unseen.
#define SKIP_WITHOUT_WINDOWS_BUILD()                                                    \
    if (const char* missing = windowsBuildMissing(); missing != nullptr) {              \
        if (std::getenv("ROADSIM_REQUIRE_WINDOWS_BUILD") != nullptr) FAIL() << missing; \
        GTEST_SKIP() << missing;                                                        \
    }

TEST_F(ToolTest, TheWindowsBuildGivesTheSameLines) {
    // FAIL() and GTEST_SKIP() return from the function they stand in, so the check is a macro used
    // right in the test. Inside a helper function they would leave just the helper, and the test
    // would go on.
    SKIP_WITHOUT_WINDOWS_BUILD();
    const auto withoutCarriageReturns = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    const std::string oncomingKeys = scratch.write("oncoming-keys.txt", "weeeeeeeee");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--format", "jsonl", "examples/creep", "examples/oncoming",
                                   "examples/signs", "examples/absent"},
          std::vector<std::string>{"--keys", oncomingKeys, "examples/oncoming"},
          std::vector<std::string>{"--lint", "--fit", "40x10", "examples/creep/input.txt",
                                   "examples/signs/input.txt"}}) {
        SCOPED_TRACE(arguments.back());
        // Both runs start in the source directory, so the relative example paths resolve and
        // appear in the output alike. They share the scratch files for their output, which is no
        // clash: run() has read the first result into memory before the second truncates them.
        const Ran native = run(scratch, arguments, {ROADSIM_EVAL}, ROADSIM_SOURCE_DIR);
        const Ran windows = run(scratch, arguments, {ROADSIM_WINE_RUN, ROADSIM_WINDOWS_EVAL}, ROADSIM_SOURCE_DIR);
        EXPECT_EQ(windows.code, native.code) << windows.err;
        // Without this, two runs that both wrote nothing would pass as equal.
        EXPECT_GE(lines(native.out).size(), 1u);
        EXPECT_EQ(withoutCarriageReturns(windows.out), native.out);
    }
}

TEST_F(ToolTest, TheWindowsBuildWritesWholeFilesAndRefusesAlike) {
    SKIP_WITHOUT_WINDOWS_BUILD();
    const std::vector<std::string> windows{ROADSIM_WINE_RUN, ROADSIM_WINDOWS_EVAL};
    const std::string dir = scratch.path("");
    // A picture written twice: the second replaces the first, and no temporary stays.
    for (const std::string& keyScript : {keys, std::string()}) {
        std::vector<std::string> arguments{"--svg", "pic.svg", "arrives"};
        // An empty string stands for a run without a key script. The option goes in at the front,
        // so the scenario stays the last argument.
        if (!keyScript.empty()) arguments.insert(arguments.begin(), {"--keys", keyScript});
        EXPECT_EQ(run(scratch, arguments, windows, dir).code, 0);
    }
    // The closing tag as the last bytes shows that the file was written to its end.
    EXPECT_TRUE(evaltest::read(scratch.path("pic.svg")).ends_with("</svg>\n"));
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path(""))) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
    // Refused alike, before anything runs; numbers as typed; mode.txt linted.
    EXPECT_EQ(run(scratch, {"--trace", "arrives/input.txt", "arrives"}, windows, dir).code, 64);
    // The trace was to go over the scenario's own input, so besides the exit code the file has to
    // be unchanged, byte for byte.
    EXPECT_EQ(evaltest::read(arrives), scenarios::shortRoad());
    EXPECT_EQ(
        run(scratch, {"--generate", "creep", "--seed", "010", "generated"}, windows, dir).code, 0);
    // The seed 010 is read as decimal ten and not as octal eight, hence creep-10.
    EXPECT_TRUE(std::filesystem::exists(scratch.path("generated/creep-10/input.txt")));
    scratch.write("negative/input.txt", scenarios::shortRoad());
    scratch.write("negative/mode.txt", "1 -500\n");
    const Ran lint = run(scratch, {"--lint", "negative"}, windows, dir);
    EXPECT_EQ(lint.code, 1);
    EXPECT_NE(lint.out.find("a negative pause -500"), std::string::npos) << lint.out;
}

TEST_F(ToolTest, CtrlCClearsTheProgressBar) {
    // Runs long enough for the bar to show (after a second), interrupted once it does.
    const std::string still =
        "2000000\n1 0 0 100 10\n0\n" + scenarios::car("10 5", "1 0", "500 5") + "0\n";
    // With an empty key script no control is ever pressed, so the car stays at rest and nothing
    // but the limit of two million ends the run.
    const std::string empty = scratch.write("no-keys", "");
    std::vector<std::string> arguments{"--jobs", "1",     "--keys",
                                       empty,    "--svg", scratch.path("pictures")};
    for (int i = 0; i < 3; ++i)
        arguments.push_back(scratch.write("still" + std::to_string(i) + ".txt", still));
    // The condition also holds once the deadline has passed. The tool is then interrupted even if
    // no bar ever came, and the test fails below instead of running through three long scenarios.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool barSeen = false;
    const OnTerminal t = runOnTerminal(arguments, 80, [&](const VtermScreen& screen) {
        // barSeen keeps its value between calls, and the loop stops at the first row that begins
        // with a bracket.
        for (int row = 0; row < 24 && !barSeen; ++row) barSeen = screen.text(row).starts_with("[");
        return barSeen || std::chrono::steady_clock::now() > deadline;
    });
    // This has to come first: if no bar was ever drawn, a final screen without one would prove
    // nothing.
    ASSERT_TRUE(barSeen) << "no progress bar within the deadline";
    EXPECT_EQ(t.code, 128 + SIGINT);
    for (const std::string& row : t.rows) EXPECT_FALSE(row.starts_with("[")) << row;
}

TEST_F(ToolTest, TracesAndPicturesOnePerScenario) {
    // One scenario: the file named.
    const std::string csv = scratch.path("one.csv");
    const std::string svg = scratch.path("one.svg");
    EXPECT_EQ(run(scratch, {"--trace", csv, "--svg", svg, crashes}).code, 0);
    // A heading and one row for each of the seven ticks of this run.
    EXPECT_EQ(lines(evaltest::read(csv)).size(), 1u + 7u);
    EXPECT_NE(evaltest::read(svg).find("<svg"), std::string::npos);

    // Several: a directory, a file each named after the position and path; none for an
    // unreadable scenario.
    const Ran r = run(scratch, {"--trace", scratch.path("traces"), "--trace-vehicles", "--svg",
                                scratch.path("pictures"), "--keys", keys, arrivesDir, unreadable, crashes});
    EXPECT_EQ(r.code, 2);
    std::vector<std::string> traces, pictures;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path("traces"))) {
        traces.push_back(entry.path().filename().string());
    }
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path("pictures"))) {
        pictures.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared by index.
    std::sort(traces.begin(), traces.end());
    std::sort(pictures.begin(), pictures.end());
    // The unreadable scenario is the second of three. It gets no file, but its number stays taken,
    // so the prefixes are 1 and 3.
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].rfind("1-", 0), 0u);
    EXPECT_EQ(traces[1].rfind("3-", 0), 0u);
    // The dot of crashes.txt becomes an underscore in the file name, and the extension of the
    // trace follows it.
    EXPECT_NE(traces[1].find("crashes_txt.csv"), std::string::npos);
    EXPECT_EQ(pictures.size(), 2u);
    EXPECT_EQ(lines(evaltest::read(scratch.path("traces") + "/" + traces[0]))[0].rfind("tick,object,id", 0), 0u);
}

TEST_F(ToolTest, GeneratedScenariosAreDirectoriesTheToolsRunAsTheyAre) {
    const std::string dir = scratch.path("generated");
    ASSERT_EQ(run(scratch, {"--generate", "overtake", "--seed", "41", "--count", "3", "--param", "lanes=4",
                            "--param", "density=0.5", dir})
                  .code,
              0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Each scenario of a batch takes the next seed: 41 and a count of 3 give 41, 42 and 43, and
    // the folder carries its own seed.
    EXPECT_EQ(names, (std::vector<std::string>{"overtake-41", "overtake-42", "overtake-43"}));
    const std::string first = dir + "/overtake-41";
    EXPECT_EQ(evaltest::read(first + "/mode.txt"), "0 50\n");
    // The parameters reached the scenario: four lanes.
    EXPECT_EQ(lines(evaltest::read(first + "/input.txt"))[1], "4");

    const Ran lint = run(scratch, {"--lint", first, dir + "/overtake-42", dir + "/overtake-43"});
    EXPECT_EQ(lint.code, 0) << lint.out;
    EXPECT_EQ(lint.out, "");
    const Ran ran = run(scratch, {"--format", "jsonl", first});
    ASSERT_EQ(ran.code, 0) << ran.err;
    // at(0) throws if the tool printed nothing, so the test fails with an error instead of reading
    // past the end.
    const nlohmann::json outcome = nlohmann::json::parse(lines(ran.out).at(0));
    EXPECT_NE(outcome["outcome"], "error");
    EXPECT_EQ(outcome["driver"], "auto");

    // The same seed again: the same files.
    const std::string again = scratch.path("again");
    ASSERT_EQ(run(scratch, {"--generate", "overtake", "--seed", "42", "--param", "density=0.5", "--param",
                            "lanes=4", again})
                  .code,
              0);
    // Seed 42 was second in the batch and is alone here, with the parameters in the other order.
    // Equal files show that a scenario depends on neither its place in a batch nor the order of
    // the options.
    EXPECT_EQ(evaltest::read(again + "/overtake-42/input.txt"), evaltest::read(dir + "/overtake-42/input.txt"));
}

TEST_F(ToolTest, FamiliesListsEveryFamilyWithItsParameters) {
    const Ran r = run(scratch, {"--families"});
    ASSERT_EQ(r.code, 0);
    for (const char* line : {"oncoming: ", "  length=70 ", "overtake: ", "  lanes=3 ", "signs: ", "  signs=8 ",
                             "creep: ", "  clearance=1.5 ", "parking: ", "  bay=8 "}) {
        // The newline in front of both strings ties each match to the start of a line, the first
        // line included. The blank after a value such as length=70 keeps it from matching 700.
        EXPECT_NE(("\n" + r.out).find(std::string("\n") + line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace roadsim
