// The Windows build under wine, run as a user runs it, against the program built here: the
// same final screen on every example and on a scripted drive, the same errors and exit codes,
// and the console given back after Ctrl-C.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/program.hpp"

#ifndef ROADSIM_WINDOWS_PROGRAM
#error "ROADSIM_WINDOWS_PROGRAM must name the Windows build of the program"
#endif

namespace roadsim::e2e {
namespace {

const std::filesystem::path windowsProgram = ROADSIM_WINDOWS_PROGRAM;
const std::filesystem::path wineRun = ROADSIM_WINE_RUN;
const std::filesystem::path examples = ROADSIM_SOURCE_DIR "/examples";

bool onPath(const std::string& name) {
    std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    std::string dir;
    while (std::getline(path, dir, ':')) {
        if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / name)) return true;
    }
    return false;
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every run of a test starts the program under test; `windows()` switches to the Windows
// build for the runs made while the switch lives.
class WindowsBuild : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing;
        if (!std::filesystem::exists(windowsProgram)) {
            missing = windowsProgram.string() + " is not built: cmake --workflow --preset windows";
        } else if (!onPath("wine")) {
            missing = "wine is not installed: Debian packages wine and wine64";
        }
        if (missing.empty()) return;
        // CI sets this, so that a missing build fails there instead of passing unseen.
        if (std::getenv("ROADSIM_REQUIRE_WINDOWS_BUILD") != nullptr) FAIL() << missing;
        GTEST_SKIP() << missing;
    }

    static ProgramUnderTest windows() { return ProgramUnderTest({wineRun.string(), windowsProgram.string()}); }
};

// Where two screens differ, up to a few cells, or "" when they are the same. Wine's console
// draws its default attribute (light grey on black) in the terminal's own colours and keeps
// the terminal's background for black after it, so a black background and the terminal's
// own count as one: a terminal shows both as the same black.
std::string difference(const VtermScreen& screen, const VtermScreen& expected, int columns, int rows) {
    const auto background = [](int bg) { return bg == 0 ? VtermScreen::defaultColour : bg; };
    std::string found;
    int shown = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            VtermScreen::Cell a = screen.cell(c, r);
            VtermScreen::Cell b = expected.cell(c, r);
            a.bg = background(a.bg);
            b.bg = background(b.bg);
            if (a == b || shown++ >= 5) continue;
            found += "cell (" + std::to_string(c) + ", " + std::to_string(r) + "): '" + a.c + "' fg " +
                     std::to_string(a.fg) + " vs '" + b.c + "' fg " + std::to_string(b.fg) + "\n";
        }
    }
    if (shown > 5) found += std::to_string(shown) + " cells in all\n";
    if (!(screen.cursor() == expected.cursor())) found += "the cursor\n";
    if (screen.cursorVisible() != expected.cursorVisible()) found += "the cursor's visibility\n";
    return found;
}

// Reads on until the Windows run's screen is the expected one: wine's console draws on the
// terminal from a process of its own, which may still be at it when the program has ended.
void expectSameScreen(PtyRun& windowsRun, const VtermScreen& expected, int columns, int rows) {
    const auto differs = [&] { return difference(windowsRun.screen(), expected, columns, rows); };
    windowsRun.waitUntil([&] { return differs().empty(); });
    EXPECT_EQ(differs(), "");
}

struct Example {
    const char* name;
    int columns;
    int rows;
};

TEST_F(WindowsBuild, EveryExampleLeavesTheSameScreenInAutomaticMode) {
    const Example cases[] = {
        {"creep", 100, 32}, {"oncoming", 100, 32}, {"signs", 100, 32},
        // Smaller than the scene: the window clips as the terminal does.
        {"oncoming", 50, 20},
    };
    for (const Example& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.columns) + "x" + std::to_string(c.rows));
        ScratchDir dir;
        dir.write("input.txt", slurp(examples / c.name / "input.txt"));
        dir.write("mode.txt", "0 0");

        PtyRun posix(dir.path(), c.columns, c.rows);
        ASSERT_EQ(posix.wait().code, 0);
        const auto program = windows();
        PtyRun onWindows(dir.path(), c.columns, c.rows);
        onWindows.wait();
        expectSameScreen(onWindows, posix.screen(), c.columns, c.rows);
    }
}

TEST_F(WindowsBuild, OutputToAFileIsTheSameStream) {
    for (const char* name : {"creep", "oncoming", "signs"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        dir.write("input.txt", slurp(examples / name / "input.txt"));
        dir.write("mode.txt", "0 0");
        const PipeRun posix = runWithPipes(dir.path());
        PipeRun onWindows;
        {
            const auto program = windows();
            onWindows = runWithPipes(dir.path());
        }
        EXPECT_EQ(onWindows.exit.code, 0);
        EXPECT_EQ(onWindows.err, "");
        VtermScreen expected(100, 32);
        expected.feed(posix.out);
        VtermScreen screen(100, 32);
        screen.feed(onWindows.out);
        EXPECT_EQ(screen.difference(expected), "");
    }
}

TEST_F(WindowsBuild, ScriptedDriveFromAFileLeavesTheSameScreen) {
    ScratchDir dir;
    dir.write("input.txt", shortRoad);
    dir.write("mode.txt", "1 0");
    dir.write("keys", "we.......q");
    const auto keys = [&] { return ::open((dir.path() / "keys").c_str(), O_RDONLY | O_CLOEXEC); };

    const int posixKeys = keys();
    PtyRun posix(dir.path(), 80, 32, -1, PtyRun::Launch::Direct, {}, posixKeys);
    ASSERT_EQ(posix.wait().code, 0);
    ::close(posixKeys);
    ASSERT_EQ(posix.screen().cell(10, 5).c, '@') << "the drive did not arrive";

    const auto program = windows();
    const int windowsKeys = keys();
    PtyRun onWindows(dir.path(), 80, 32, -1, PtyRun::Launch::Direct, {}, windowsKeys);
    EXPECT_EQ(onWindows.wait().code, 0);
    ::close(windowsKeys);
    expectSameScreen(onWindows, posix.screen(), 80, 32);
}

TEST_F(WindowsBuild, ScenarioErrorsAreReportedAlike) {
    for (const char* input : {"", "10 2  0 0 10 10  0 0 x 10"}) {
        SCOPED_TRACE(input);
        ScratchDir dir;
        if (*input != '\0') dir.write("input.txt", input);
        const PipeRun posix = runWithPipes(dir.path());
        const auto program = windows();
        const PipeRun onWindows = runWithPipes(dir.path());
        EXPECT_EQ(onWindows.exit.code, 1);
        // The same message; the end of line is Windows' own, as a text stream writes it there.
        std::string message = posix.err;
        ASSERT_EQ(message.back(), '\n');
        message.insert(message.size() - 1, "\r");
        EXPECT_EQ(onWindows.err, message);
        EXPECT_EQ(onWindows.out, "");
    }
}

TEST_F(WindowsBuild, CtrlCLeavesTheCursorBelowTheSceneAndTheConsoleAsFound) {
    ScratchDir dir;
    dir.write("input.txt", "100000\n1 0 2 60 3\n0\n3 3.5 1 0 58 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n0\n");
    dir.write("mode.txt", "1 20");
    for (const int rows : {32, 20}) {
        SCOPED_TRACE(rows);
        const auto program = windows();
        PtyRun run(dir.path(), 80, rows);
        // The scene is on the screen: the run has begun.
        ASSERT_TRUE(run.waitUntil([&] { return run.screen().cell(4, 5).c == '@'; }));
        run.type("\x03");
        run.wait();
        const VtermScreen::Position below{1, rows > 30 ? 30 : rows - 1};
        EXPECT_TRUE(run.waitUntil([&] { return run.screen().cursor() == below; }))
            << "cursor at " << run.screen().cursor().column << "," << run.screen().cursor().row;
        EXPECT_TRUE(run.screen().cursorVisible());
        EXPECT_EQ(run.screen().cell(4, 5).c, '@');
    }
}

}  // namespace
}  // namespace roadsim::e2e
