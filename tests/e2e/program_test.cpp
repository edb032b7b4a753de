// The built program, run as a user runs it: files in a directory, keys, a terminal.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/program.hpp"

namespace roadsim::e2e {
namespace {

TEST(Program, WithoutScenarioReportsItAndDrawsNothing) {
    ScratchDir dir;
    const PipeRun run = runWithPipes(dir.path());
    EXPECT_EQ(run.exit.code, 1);
    EXPECT_EQ(run.err, "Cannot parse time limit\n");
    EXPECT_EQ(run.out, "");
}

TEST(Program, ScenarioErrorNamesTheRecord) {
    ScratchDir dir;
    dir.write("input.txt", "10 2  0 0 10 10  0 0 x 10");
    const PipeRun run = runWithPipes(dir.path());
    EXPECT_EQ(run.exit.code, 1);
    EXPECT_EQ(run.err, "Cannot parse lane #2\n");
    EXPECT_EQ(run.out, "");
}

// Where the car stands when the run is over tells who drove: without keys only the built-in
// driver moves it. The pause itself is not timed here.
TEST(Program, ModeFileChoosesTheDriver) {
    struct Case {
        const char* name;
        const char* mode;  // nullptr: no mode.txt
        bool manual;
    };
    const Case cases[] = {
        {"missing", nullptr, false}, {"seven", "7", true},        {"zero, 50", "0 50", false},
        {"one, 1", "1 1", true},     {"word first", "x 1", false}, {"blank", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("input.txt",
                  "3\n1 0 2 20 3\n0\n3 3.5 100 0 10 3.5 2 2 30 0.1 2 1 1 1 1 0.1\n0\n");
        if (c.mode) dir.write("mode.txt", c.mode);
        const PipeRun run = runWithPipes(dir.path());
        ASSERT_EQ(run.exit.code, 0);
        VtermScreen screen(80, 32);
        screen.feed(run.out);
        // The last frame shows the car after two moves. The built-in driver's throttle 0.01
        // gives speeds 0.01 then 0.02, one and two cells at heading 100: from x 3 to 6.
        EXPECT_EQ(screen.cell(c.manual ? 4 : 7, 5).c, '@');
    }
}

TEST(Program, ScriptedDriveArrivesAndLeavesTheCursorBelow) {
    ScratchDir dir;
    dir.write("input.txt", shortRoad);
    dir.write("mode.txt", "1 0");
    // W, E to 0.8 a tick, seven ticks rolling, Q stops it at 9.4 inside the zone.
    const PipeRun run = runWithPipes(dir.path(), "we.......q");
    ASSERT_EQ(run.exit.code, 0);
    EXPECT_EQ(run.err, "");
    VtermScreen screen(80, 32);
    screen.feed(run.out);
    const std::string lane = " " + std::string(21, '-');
    EXPECT_EQ(screen.text(1).substr(0, 9), " 0.000000");
    EXPECT_EQ(screen.text(3).substr(0, 22), lane);
    EXPECT_EQ(screen.text(4).substr(0, 22), " |                   |");
    EXPECT_EQ(screen.text(5).substr(0, 22), " |        @F         |");
    EXPECT_EQ(screen.text(6).substr(0, 22), lane);
    EXPECT_EQ(screen.cell(10, 5), (VtermScreen::Cell{'@', 11, 0}));
    EXPECT_EQ(screen.cell(11, 5), (VtermScreen::Cell{'F', 10, 0}));
    EXPECT_EQ(screen.cell(1, 3), (VtermScreen::Cell{'-', 15, 0}));
    EXPECT_EQ(screen.cursor(), (VtermScreen::Position{1, 30}));
    EXPECT_TRUE(screen.cursorVisible());
}

// A directory as the argument is the same run as one started there, byte for byte.
TEST(Program, DirectoryArgumentRunsTheScenarioThere) {
    ScratchDir here;
    ScratchDir scenario;
    scenario.write("input.txt", shortRoad);
    scenario.write("mode.txt", "1 0");
    const PipeRun inPlace = runWithPipes(scenario.path(), "we.......q");
    ASSERT_EQ(inPlace.exit.code, 0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{scenario.path().string()},
          std::vector<std::string>{"--", scenario.path().string()}}) {
        const PipeRun fromElsewhere = runWithPipes(here.path(), "we.......q", arguments);
        EXPECT_EQ(fromElsewhere.exit.code, 0);
        EXPECT_EQ(fromElsewhere.out, inPlace.out);
        EXPECT_EQ(fromElsewhere.err, "");
    }
}

TEST(Program, CommandLine) {
    const std::string pointer = "Try 'roadsim --help' for more information.\n";
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string outStart;  // what standard output starts with
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: roadsim [DIR]\n", ""},
        {{"-h", "--bogus"}, 0, "Usage: roadsim [DIR]\n", ""},
        {{"--version"}, 0, "roadsim " ROADSIM_VERSION "\n", ""},
        {{"--bogus"}, 64, "", "roadsim: unknown option '--bogus'\n" + pointer},
        {{"-x", "--help"}, 64, "", "roadsim: unknown option '-x'\n" + pointer},
        {{"a", "b"}, 64, "", "roadsim: one directory at most, not also 'b'\n" + pointer},
        {{"no-such-dir"}, 1, "",
         "roadsim: cannot enter no-such-dir: No such file or directory\n"},
        {{"input.txt"}, 1, "", "roadsim: cannot enter input.txt: Not a directory\n"},
    };
    ScratchDir dir;
    dir.write("input.txt", shortRoad);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const PipeRun run = runWithPipes(dir.path(), "", c.arguments);
        EXPECT_EQ(run.exit.code, c.code);
        EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart);
        if (c.outStart.empty()) {
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(run.err, c.err);
    }
    // The usage fits an 80-column terminal.
    const PipeRun help = runWithPipes(dir.path(), "", {"--help"});
    // Run from its build tree, before any install, it names the clone's examples, which exist.
    EXPECT_NE(help.out.find("roadsim " ROADSIM_SOURCE_DIR "/examples/oncoming\n"), std::string::npos)
        << help.out;
    std::size_t lineStart = 0;
    for (std::size_t end; (end = help.out.find('\n', lineStart)) != std::string::npos;
         lineStart = end + 1) {
        EXPECT_LE(end - lineStart, 79u) << help.out.substr(lineStart, end - lineStart);
    }
}

// From a pipe every byte is a key, one a tick, ESC included: ESC [ D takes three ticks and its
// D steers, as a D alone would.
TEST(Program, PipedKeysAreOneByteATickEscapeAndAll) {
    ScratchDir dir;
    dir.write("input.txt", shortRoad);
    dir.write("mode.txt", "1 0");
    const PipeRun escaped = runWithPipes(dir.path(), "we\x1b[D");
    const PipeRun plain = runWithPipes(dir.path(), "we..D");
    ASSERT_EQ(escaped.exit.code, 0);
    EXPECT_EQ(escaped.out, plain.out);
    EXPECT_NE(escaped.out, runWithPipes(dir.path(), "we...").out);
}

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("input.txt",
                  "100000\n1 0 2 60 3\n0\n3 3.5 1 0 58 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n0\n");
        dir.write("mode.txt", "1 20");
    }
    ScratchDir dir;
};

TEST_F(Terminal, SettingsComeBackAfterANormalEnd) {
    dir.write("input.txt", shortRoad);
    dir.write("mode.txt", "1 0");
    PtyRun run(dir.path(), 80, 32, -1, PtyRun::Launch::Direct, "we.......q");
    const Exit exit = run.wait();
    EXPECT_EQ(exit.code, 0);
    EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settings()));
    EXPECT_TRUE(run.screen().cursorVisible());
}

TEST_F(Terminal, EverySignalGivesTheTerminalBackWithTheCursorBelowTheScene) {
    // The cursor goes where a normal end puts it: column 1, row 30, on the bottom row of a
    // shorter screen, the screen's size at the moment the signal comes.
    const struct {
        int columns;
        int rows;
        int resizedRows;  // 0: no resize
        int cursorRow;
    } sizes[] = {{80, 32, 0, 30}, {80, 24, 0, 23}, {80, 24, 40, 30}, {80, 40, 12, 11}};
    for (const auto& size : sizes) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(testing::Message() << strsignal(sig) << " on " << size.columns << " x "
                                            << size.rows << " resized to " << size.resizedRows);
            PtyRun run(dir.path(), size.columns, size.rows);
            run.waitForOutput(200);  // the first frame is on the screen: the run has begun
            if (size.resizedRows > 0) {
                run.resize(size.columns, size.resizedRows);
                // The scene never covers the top-left cell: only the clear before the repaint
                // in the new size wipes this out, and the program prepares its ending before.
                run.screen().feed("\x1b[1;1H#");
                ASSERT_TRUE(run.waitUntil([&] { return run.screen().cell(0, 0).c == ' '; }));
            }
            run.signal(sig);
            const Exit exit = run.wait();
            EXPECT_EQ(exit.signal, sig);
            EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settings()));
            EXPECT_TRUE(run.screen().cursorVisible());
            EXPECT_EQ(run.screen().cursor(), (VtermScreen::Position{1, size.cursorRow}));
            // Colours are reset: what is written next is in the terminal's own colours.
            run.screen().feed("X");
            EXPECT_EQ(run.screen().cell(1, size.cursorRow),
                      (VtermScreen::Cell{'X', VtermScreen::defaultColour, VtermScreen::defaultColour}));
        }
    }
}

// Arrow and function keys send sequences whose last bytes are letters of the key table (ESC [ D,
// ESC O Q, ESC O S). On a terminal each sequence is no key: had a D steered, a Q braked or an S
// chosen reverse, the car would not roll straight on, at the speed of "we", off its lane's end.
TEST_F(Terminal, KeySequencesAreNoKeys) {
    PtyRun run(dir.path(), 80, 32);
    run.waitForOutput(200);  // the first frame is on the screen: the keys are read key by key
    run.type("we"
             "\x1b[D\x1b[A\x1bOD\x1b[1;5D"     // left, up, left in application mode, Ctrl-Left
             "\x1bOP\x1bOQ\x1bOR\x1bOS"         // F1 to F4
             "\x1b[15~\x1b[24~\x1b[3;2~"       // F5, F12, Shift-Delete
             "\x1b\x1b[D" "\x1b" "d");           // Alt-Left, Alt-D
    const Exit exit = run.wait();
    EXPECT_EQ(exit.code, 0);
    // The last frame: the car where it left the lane, on the row it started on.
    int row = -1, column = -1;
    for (int r = 0; r < 32; ++r) {
        const std::size_t at = run.screen().text(r).find('@');
        if (at != std::string::npos) row = r, column = static_cast<int>(at);
    }
    EXPECT_EQ(row, 5);
    EXPECT_GE(column, 60);
}

TEST_F(Terminal, CtrlZGivesTheTerminalBackUntilTheRunGoesOn) {
    PtyRun run(dir.path(), 80, 32, -1, PtyRun::Launch::AsJob);
    run.waitForOutput(200);
    const termios keys = run.settings();
    ASSERT_FALSE(sameSettings(run.settingsBefore(), keys)) << "the run never took the keys";

    run.type("\x1a");  // Ctrl-Z, as typed
    EXPECT_TRUE(run.waitUntil([&] { return sameSettings(run.settingsBefore(), run.settings()); }));
    // Whatever the program wrote before it gave the settings back is on the screen by now.
    run.sync();
    EXPECT_TRUE(run.screen().cursorVisible());

    run.signalForeground(SIGCONT);  // fg
    EXPECT_TRUE(run.waitUntil([&] { return sameSettings(keys, run.settings()); }));

    run.type("\x03");  // Ctrl-C
    const Exit exit = run.wait();
    EXPECT_EQ(exit.signal, SIGINT);
    EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settings()));
}


// Several cars: the first driven from the keys as ever, the others by the built-in driver,
// drawn by their numbers in light cyan, however far from the first; an arrived one has left.
TEST(Program, SeveralCarsAreDrawnAndTheRunEndsWithTheFirst) {
    const auto scenario = [](const std::string& second) {
        return "cars 2\n100\n1 0 2 40 6\n0\n3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n" + second + "\n0\n";
    };
    const struct {
        const char* name;
        std::string second;  // the second car's record
        char drawn;          // what stands in its cell at the end
    } cases[] = {
        {"beyond the first car's sight, creeping", "36 6.5 1 0 39 6.5 2 2 30 0.1 1 1 1 1 1 0.1", '1'},
        {"arrived at once, gone", "36 6.5 1 0 36 6.5 2 2 30 0.1 1 1 1 1 1 0.1", ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("input.txt", scenario(c.second));
        dir.write("mode.txt", "1 0");
        const PipeRun run = runWithPipes(dir.path(), "we.......q");
        ASSERT_EQ(run.exit.code, 0);
        EXPECT_EQ(run.err, "");
        VtermScreen screen(80, 32);
        screen.feed(run.out);
        // The first car arrived as it does alone; the second has barely moved from x = 36.
        EXPECT_EQ(screen.cell(10, 5), (VtermScreen::Cell{'@', 11, 0}));
        EXPECT_EQ(screen.cell(37, 8).c, c.drawn);
        if (c.drawn != ' ') {
            EXPECT_EQ(screen.cell(37, 8), (VtermScreen::Cell{c.drawn, 14, 0}));
        }
        EXPECT_EQ(screen.cursor(), (VtermScreen::Position{1, 30}));
    }
}

}  // namespace
}  // namespace roadsim::e2e
