// The built program against hostile files and a hostile output: it ends by its rules and the
// terminal always comes back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "e2e/program.hpp"

namespace roadsim::e2e {
namespace {

using namespace std::string_literals;

constexpr int screenColumns = 80;
constexpr int screenRows = 32;

// The car record that follows lane and sign sections in several cases below.
constexpr const char* plainCar = "3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n";

// The built-in driver moves the car at heading 100 from column 4 to 7 in two moves, while keys
// W, E would throw it 80 columns: where it stands tells who drove.
constexpr const char* whoDrives =
    "3\n1 0 2 20 3\n0\n3 3.5 100 0 10 3.5 2 2 30 0.1 2 1 1 1 1 0.1\n0\n";

std::string lanesOfAThousand() {
    std::string s = "3\n100\n";
    for (int i = 0; i < 100; ++i)
        s += std::to_string(i * 3) + " " + std::to_string(i * 3) + " 1000 1000\n";
    s += "100\n";
    for (int i = 0; i < 100; ++i) s += std::to_string(i) + " " + std::to_string(i % 2) + " 7 0\n";
    s += "500 500 1 0 900 500 2 2 100 0.1 1 1 1 1 1 0.1\n100\n";
    // All drive away from the car, out of its reach.
    for (int i = 0; i < 100; ++i)
        s += "v" + std::to_string(i) + " " + std::to_string(450 + i) + " 600 3 0 1 2\n";
    return s;
}

std::string binaryNoise() {
    std::minstd_rand random(20240611);
    std::string s(64 * 1024, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    // Noise that happened to begin with a number would be a different case.
    s[0] = '\xFF';
    return s;
}

struct Hostile {
    const char* name;
    // Fills the directory; false when this machine cannot build the case.
    std::function<bool(const ScratchDir&)> setup;
    std::string keys;
    int code;
    std::string err;
    // What a terminal of 80 x 32 shows after a run that ends with 0.
    std::function<void(const VtermScreen&)> expectScreen;
};

void PrintTo(const Hostile& c, std::ostream* out) {
    *out << c.name;
}

std::function<bool(const ScratchDir&)> files(std::string input, std::string mode = "0 0") {
    return [input, mode](const ScratchDir& dir) {
        dir.write("input.txt", input);
        dir.write("mode.txt", mode);
        return true;
    };
}

void expectNoCharacter(const VtermScreen& screen, char c) {
    for (int row = 0; row < screenRows; ++row) {
        EXPECT_EQ(screen.text(row).find(c), std::string::npos) << "row " << row;
    }
}

void expectAutomaticDriver(const VtermScreen& screen) {
    EXPECT_EQ(screen.cell(7, 5).c, '@');
}

std::vector<Hostile> hostileCases() {
    return {
        // W, E, E: 800 cells down and right in one move, 1600 in the next; the car crashes far
        // off the screen and nothing of it may be left at the terminal's edge.
        {"HeadingOfAThousandAtFullThrottle",
         files("1000\n1 0 0 1000 1000\n0\n3 3 1000 1000 10 3.5 2 2 30 0.1 2 1 1 1 1 0.1\n0\n",
               "1 10"),
         "weeee", 0, "",
         [](const VtermScreen& screen) {
             expectNoCharacter(screen, '@');
             EXPECT_EQ(screen.cell(40, 1).c, '-');
         }},
        {"VehiclesFarOutsideTheScreen",
         files("50\n1 900 900 100 100\n0\n950 950 1 0 990 950 2 2 100 0.1 1 1 1 1 1 0.1\n4\n"
               "corner 1000 1000 3 1 1 2\n"
               "beyond -1e9 -1e9 3 -1 -1 2\n"
               "huge 1e308 1e308 1 1e308 1e308 2\n"
               "edge 1000 900 2 0 -1 2\n"),
         "", 0, "",
         [](const VtermScreen& screen) {
             EXPECT_EQ(screen.text(1).substr(0, 10), " 0.010000 ");
             for (int row = 2; row < screenRows; ++row) {
                 EXPECT_EQ(screen.text(row), std::string(screenColumns, ' ')) << "row " << row;
             }
         }},
        {"HundredOfEveryListOnLanesOfAThousand", files(lanesOfAThousand()), "", 0, "",
         [](const VtermScreen& screen) {
             EXPECT_EQ(screen.cell(40, 1).c, '-');
             EXPECT_EQ(screen.cell(4, 10).c, '|');
         }},
        // At rest inside its destination: the first tick ends the run.
        {"ArrivalEndsTheLargestTimeLimitOnTickZero",
         files("2147483647\n1 0 2 20 3\n0\n10 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n0\n"), "", 0,
         "", [](const VtermScreen& screen) { EXPECT_EQ(screen.cell(11, 5).c, '@'); }},
        {"ByteOrderMark",
         files("\xEF\xBB\xBF"s + shortRoad),
         "",
         1,
         "Cannot parse time limit\n",
         {}},
        {"OnlyNulBytes", files(std::string(4096, '\0')), "", 1, "Cannot parse time limit\n", {}},
        {"BinaryNoise", files(binaryNoise()), "", 1, "Cannot parse time limit\n", {}},
        {"NulInsideALaneRecord",
         files("10 1 0 2\0 20 3 0 "s + plainCar + "0"),
         "",
         1,
         "Cannot parse lane #1\n",
         {}},
        {"NoiseAfterTheTimeLimit",
         files("10\n\x01\x02\xFF\xFE 1 0 2 20 3"s),
         "",
         1,
         "Cannot parse lane count\n",
         {}},
        {"ScenarioIsADirectory",
         [](const ScratchDir& dir) {
             std::filesystem::create_directory(dir.path() / "input.txt");
             return true;
         },
         "",
         1,
         "Cannot parse time limit\n",
         {}},
        {"ScenarioIsUnreadable",
         [](const ScratchDir& dir) {
             dir.write("input.txt", shortRoad);
             chmod((dir.path() / "input.txt").c_str(), 0);
             // Whoever may read it anyway (root) cannot try this case.
             return access((dir.path() / "input.txt").c_str(), R_OK) != 0;
         },
         "",
         1,
         "Cannot parse time limit\n",
         {}},
        {"ModeIsADirectory",
         [](const ScratchDir& dir) {
             dir.write("input.txt", whoDrives);
             std::filesystem::create_directory(dir.path() / "mode.txt");
             return true;
         },
         "we", 0, "", expectAutomaticDriver},
        // Read as a delay, the 600000 would hold each tick for ten minutes.
        {"ModeIsGarbage", files(whoDrives, "\xFF\xFE\0\x1B 1 600000"s), "we", 0, "",
         expectAutomaticDriver},
        // Only the head is needed; what follows it is never a reason to fail.
        {"ValidHeadOfFiftyMegabytes",
         [](const ScratchDir& dir) {
             std::ofstream out(dir.path() / "input.txt", std::ios::binary);
             out << shortRoad;
             const std::string junk =
                 "\xFF\x00\x1B[2J junk 1e999999 -- "s + std::string(1000, '\x07') + "\n";
             for (std::size_t written = 0; written < 50u << 20; written += junk.size()) out << junk;
             dir.write("mode.txt", "0 0");
             return static_cast<bool>(out);
         },
         // A hundred crawling ticks take the car from x 3 to 3.99: column 5.
         "", 0, "", [](const VtermScreen& screen) { EXPECT_EQ(screen.cell(5, 5).c, '@'); }},
        // The id reaches the error stream, and the user's terminal, only escaped.
        {"ControlBytesInAVehicleId",
         files("10 1 0 2 20 3 0 "s + plainCar +
               "1 \x1B[31mred\x07\x1B]0;owned\x07\x7F 1 x 1 1 0 0\n"),
         "",
         1,
         "Cannot parse vehicle \\x1B[31mred\\x07\\x1B]0;owned\\x07\\x7F\n",
         {}},
    };
}

class HostileScenario : public testing::TestWithParam<Hostile> {
  protected:
    void SetUp() override {
        if (!GetParam().setup(dir)) GTEST_SKIP() << "this machine cannot build the case";
    }
    ScratchDir dir;
};

TEST_P(HostileScenario, EndsByTheRules) {
    const Hostile& c = GetParam();
    const PipeRun run = runWithPipes(dir.path(), c.keys);
    EXPECT_EQ(run.exit.code, c.code);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos);
    if (c.code != 0) {
        EXPECT_EQ(run.out, "");
    }
}

TEST_P(HostileScenario, GivesTheTerminalBack) {
    const Hostile& c = GetParam();
    PtyRun run(dir.path(), screenColumns, screenRows, -1, PtyRun::Launch::Direct, c.keys);
    const Exit exit = run.wait();
    EXPECT_EQ(exit.code, c.code);
    EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settings()));
    VtermScreen& screen = run.screen();
    EXPECT_TRUE(screen.cursorVisible());
    if (c.code == 0) {
        EXPECT_EQ(screen.cursor(), (VtermScreen::Position{1, 30}));
        if (c.expectScreen) c.expectScreen(screen);
    } else {
        // The message alone, in plain characters: nothing drawn, no sequence acted on.
        std::string message = c.err.substr(0, c.err.size() - 1);
        message.resize(screenColumns, ' ');
        EXPECT_EQ(screen.text(0), message);
        EXPECT_EQ(screen.cell(0, 0).fg, VtermScreen::defaultColour);
        for (int row = 1; row < screenRows; ++row) {
            EXPECT_EQ(screen.text(row), std::string(screenColumns, ' ')) << "row " << row;
        }
    }
    // Colours are reset: what the shell writes next is in the terminal's own colours.
    screen.feed("\r\nX");
    const VtermScreen::Position at = screen.cursor();
    EXPECT_EQ(screen.cell(at.column - 1, at.row),
              (VtermScreen::Cell{'X', VtermScreen::defaultColour, VtermScreen::defaultColour}));
}

INSTANTIATE_TEST_SUITE_P(Files, HostileScenario, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<Hostile>& info) {
                             return info.param.name;
                         });

// Keys come from a terminal, so its settings matter, while the output goes elsewhere.
class OutputFault : public testing::Test {
  protected:
    ScratchDir dir;
};

TEST_F(OutputFault, ANonTerminalOutputTakesTheWholeRun) {
    struct Case {
        const char* name;
        std::filesystem::path target;
        bool readBack;
    };
    const Case cases[] = {
        {"/dev/null", "/dev/null", false},
        {"regular file", dir.path() / "screen.out", true},
    };
    dir.write("input.txt", shortRoad);
    dir.write("mode.txt", "1 0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int out = open(c.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        PtyRun run(dir.path(), screenColumns, screenRows, out, PtyRun::Launch::Direct,
                   "we.......q");
        close(out);
        const Exit exit = run.wait();
        EXPECT_EQ(exit.code, 0);
        EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settings()));
        if (c.readBack) {
            std::ifstream in(c.target, std::ios::binary);
            const std::string written{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
            VtermScreen screen(screenColumns, screenRows);
            screen.feed(written);
            EXPECT_EQ(screen.cell(10, 5).c, '@');
            EXPECT_EQ(screen.cursor(), (VtermScreen::Position{1, 30}));
            EXPECT_TRUE(screen.cursorVisible());
        }
    }
}

TEST_F(OutputFault, AFullDeviceIsNeverASuccess) {
    dir.write("input.txt", shortRoad);
    dir.write("mode.txt", "0 0");
    const int out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (out < 0) GTEST_SKIP() << "no /dev/full";
    PtyRun run(dir.path(), screenColumns, screenRows, out);
    close(out);
    const Exit exit = run.wait();
    EXPECT_NE(exit.code, 0);
    EXPECT_TRUE(exit.signal == SIGPIPE || exit.code > 0) << "signal " << exit.signal;
    EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settings()));
}

// A lost output other than a closed pipe is told on standard error (the terminal here) and
// ends the run with 74, after the terminal is given back.
TEST_F(OutputFault, AnOutputThatCannotBeWrittenIsToldWithItsReason) {
    dir.write("input.txt", shortRoad);
    dir.write("mode.txt", "0 0");
    const struct {
        const char* name;
        const char* target;
        int flags;
        const char* reason;
    } cases[] = {
        {"a full device", "/dev/full", O_WRONLY, "No space left on device"},
        // A descriptor that is not open for writing, as a closed one left to another file.
        {"a descriptor open only for reading", "/dev/null", O_RDONLY, "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int out = open(c.target, c.flags | O_CLOEXEC);
        ASSERT_GE(out, 0);
        PtyRun run(dir.path(), screenColumns, screenRows, out);
        close(out);
        const Exit exit = run.wait();
        EXPECT_EQ(exit.code, 74) << "signal " << exit.signal;
        EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settings()));
        EXPECT_EQ(run.screen().text(0).find("roadsim: cannot write standard output: "s + c.reason),
                  0u)
            << run.screen().text(0);
    }
}

// The usage and the version are output like any other: a full disk is a failure.
TEST(TellingOutput, HelpAndVersionOnAFullDeviceFail) {
    ScratchDir dir;
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
        const PipeRun run = runWithPipes(dir.path(), {}, {option}, "/dev/full");
        EXPECT_EQ(run.exit.code, 74);
        EXPECT_EQ(run.err, "roadsim: cannot write standard output: No space left on device\n");
    }
}

TEST_F(OutputFault, AReaderThatGoesAwayEndsTheRunAsAFailure) {
    const struct {
        const char* name;
        const char* input;
        const char* mode;
    } cases[] = {
        // A vehicle passes the crawling car one cell every ten ticks, so every few frames
        // there is something to write, and the write fails.
        {"changing scene",
         "100000\n1 0 0 1000 10\n0\n500 3 1 0 990 3 1 1 100 0.1 1 1 1 1 1 0.1\n"
         "1\npasser 400 6 1 1 0 0.1\n",
         "0 20"},
        // Nothing changes after the first frame, so no write ever fails: the program has to
        // notice the reader's going by itself. Left to its time limit it would run half an
        // hour; wait() gives up long before.
        {"still scene", "100000\n1 0 0 100 10\n0\n50 5 1 0 90 5 1 1 10 0.1 1 1 1 1 1 0.1\n0\n",
         "1 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("input.txt", c.input);
        dir.write("mode.txt", c.mode);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        PtyRun run(dir.path(), screenColumns, screenRows, ends[1]);
        close(ends[1]);

        // A little of the output, then the reader is gone.
        char buffer[64];
        pollfd ready{ends[0], POLLIN, 0};
        ASSERT_GT(poll(&ready, 1, 60000), 0);
        EXPECT_GT(read(ends[0], buffer, sizeof buffer), 0);
        close(ends[0]);

        const Exit exit = run.wait();
        EXPECT_NE(exit.code, 0);
        EXPECT_TRUE(exit.signal == SIGPIPE || exit.code > 0) << "signal " << exit.signal;
        EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settings()));
    }
}

}  // namespace
}  // namespace roadsim::e2e
