// A run whose terminal is resized mid-way ends with the screen that a terminal of the final
// size shows after the same run: the oncoming example driven by the built-in driver, drawn by
// the renderer through a console that holds a pseudo-terminal, frame by frame in step with the
// test, so that each resize lands between two known frames.

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "drive/run_mode.hpp"
#include "engine/processor.hpp"
#include "render/app.hpp"
#include "scenario/loader.hpp"
#include "support/pty_output.hpp"
#include "support/vterm_screen.hpp"

namespace roadsim {
namespace {

constexpr int frames = 30;

struct Size {
    int columns;
    int rows;
};

struct Resize {
    int afterFrame;
    Size size;
};

// The child: the example's run on the slave side; after each frame it reports on `done` and
// waits for a byte on `go` ('g' goes on, anything else ends the run as a normal end does).
[[noreturn]] void drawFrames(int slave, int done, int go) {
    {
        Processor processor = Loader(ROADSIM_EXAMPLES_DIR "/oncoming/input.txt").load();
        Console::Options options;
        options.inFd = -1;
        options.outFd = slave;
        options.endColumn = 1;
        options.endRow = 30;
        Console console(options);
        App app(RunMode::Automatic, 0.8, console);
        processor.run(
            [&](State& state) {
                const bool goOn = app.onTick(state);
                char step = 0;
                if (write(done, "f", 1) != 1) return false;
                // A resize's SIGWINCH lands here; the read goes on after it.
                while (read(go, &step, 1) < 0) {
                }
                return goOn && step == 'g';
            },
            std::chrono::milliseconds(0));
        console.setCursor(1, 30);
        console.flush();
    }
    _exit(0);
}

// What a terminal may leave after a resize (reflowed lines, stray colours): anything not
// painted again shows.
std::string remnants(Size size) {
    std::string bytes = "\x1b[44;33m";
    for (int row = 1; row <= size.rows; ++row) {
        bytes += "\x1b[" + std::to_string(row) + ";1H" + std::string(static_cast<std::size_t>(size.columns), '#');
    }
    return bytes + "\x1b[0m";
}

std::string textOf(const VtermScreen& screen, int rows) {
    std::string text;
    for (int row = 0; row < rows; ++row) text += screen.text(row) + "\n";
    return text;
}

// Runs all frames on a terminal that starts at `start` and is resized as `resizes` say; gives
// the final screen.
std::unique_ptr<VtermScreen> run(Size start, const std::vector<Resize>& resizes) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(start.columns);
    size.ws_row = static_cast<unsigned short>(start.rows);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty failed";
        return nullptr;
    }
    auto screen = std::make_unique<VtermScreen>(start.columns, start.rows);
    PtyOutput output(master);
    int done[2];
    int go[2];
    if (pipe(done) != 0 || pipe(go) != 0) {
        ADD_FAILURE() << "pipe failed";
        return nullptr;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(master);
        close(done[0]);
        close(go[1]);
        drawFrames(slave, done[1], go[0]);
    }
    close(done[1]);
    close(go[0]);

    for (int frame = 1; frame <= frames; ++frame) {
        // The terminal is read meanwhile, so that the child never waits on a full terminal.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pollfd reported{done[0], POLLIN, 0};
        while (poll(&reported, 1, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            screen->feed(output.poll(10));
        }
        char step = 0;
        if (read(done[0], &step, 1) != 1) {
            ADD_FAILURE() << "the run ended or stalled before frame " << frame;
            break;
        }
        screen->feed(output.sync());
        for (const Resize& resize : resizes) {
            if (resize.afterFrame != frame) continue;
            screen->resize(resize.size.columns, resize.size.rows);
            screen->feed(remnants(resize.size));
            size.ws_col = static_cast<unsigned short>(resize.size.columns);
            size.ws_row = static_cast<unsigned short>(resize.size.rows);
            ioctl(master, TIOCSWINSZ, &size);
            kill(child, SIGWINCH);
        }
        const char next = frame < frames ? 'g' : 'e';
        if (write(go[1], &next, 1) != 1) ADD_FAILURE() << "the run went away at frame " << frame;
    }
    close(go[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    screen->feed(output.sync());
    close(done[0]);
    close(slave);
    close(master);
    return screen;
}

struct Case {
    const char* name;
    Size start;
    std::vector<Resize> resizes;
};

// The scene covers columns 0 to 77 and rows 0 to 15; the cursor ends on row 30 or the last.
const Case cases[] = {
    {"smaller and back", {100, 32}, {{8, {50, 20}}, {16, {100, 32}}}},
    {"much smaller, then larger", {80, 24}, {{8, {40, 10}}, {16, {120, 40}}}},
    {"larger, then smaller than the scene", {100, 32}, {{8, {120, 40}}, {16, {50, 12}}}},
    {"from smaller than the scene", {30, 8}, {{8, {100, 32}}, {16, {80, 24}}}},
};

TEST(ConsoleResize, TheScreenEndsAsOnATerminalOfTheFinalSize) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Size final = c.resizes.back().size;
        const auto resized = run(c.start, c.resizes);
        const auto fresh = run(final, {});
        ASSERT_TRUE(resized && fresh);
        // Cells, colours (a blanked mark stays on black, a cell never drawn in the terminal's
        // own colours), the cursor and its visibility.
        EXPECT_EQ(resized->difference(*fresh), "")
            << "resized:\n" << textOf(*resized, final.rows) << "fresh:\n" << textOf(*fresh, final.rows);
    }
}

}  // namespace
}  // namespace roadsim
