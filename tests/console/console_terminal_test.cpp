// A console as a terminal program: keys, the end of the output, giving the terminal back.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "support/memory_file.hpp"
#include "support/pty_output.hpp"
#include "support/vterm_screen.hpp"

namespace roadsim {
namespace {

// Runs a real Console on descriptors whose other end the tests hold, and checks the keys it takes,
// the output it sends and the state it leaves behind. The plain tests use a pipe and a memory
// file. The terminal tests give the console the slave side of a pseudo-terminal, send keys through
// the master and feed what comes out to an emulated screen. Whatever owns the descriptors has to
// outlive the console using them, and checks on what is given back come after the console's scope
// or process has ended.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() {
        int fds[2];
        // When this fails both ends stay -1, and the destructor then closes nothing.
        if (pipe(fds) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (readEnd >= 0) close(readEnd);
        // Back to -1, so that the destructor cannot close the number again after it has been
        // reused for another descriptor.
        readEnd = -1;
    }
    void closeWrite() {
        if (writeEnd >= 0) close(writeEnd);
        writeEnd = -1;
    }
};

Console::Options over(int inFd, int outFd, bool takeOverTerminal) {
    Console::Options options;
    options.inFd = inFd;
    options.outFd = outFd;
    options.takeOverTerminal = takeOverTerminal;
    return options;
}

TEST(ConsoleKeys, APipeGivesOneBytePerCallAndNothingWhenEmptyOrEnded) {
    Pipe keys;
    MemoryFile output;
    Console console(over(keys.readEnd, output.descriptor(), false));
    ASSERT_EQ(write(keys.writeEnd, "ed", 2), 2);
    EXPECT_EQ(console.pollKey(), 'e');
    EXPECT_EQ(console.pollKey(), 'd');
    // The write end is still open here, so a poll that waited for input would hang the test.
    EXPECT_EQ(console.pollKey(), 0);
    ASSERT_EQ(write(keys.writeEnd, "q", 1), 1);
    EXPECT_EQ(console.pollKey(), 'q');
    keys.closeWrite();
    // An ended pipe reads as 0, just like an empty one; the second poll checks that this lasts.
    EXPECT_EQ(console.pollKey(), 0);
    EXPECT_EQ(console.pollKey(), 0);
}

TEST(ConsoleOutputEnd, NothingIsWrittenWhenNothingWasDrawn) {
    for (const bool takeOver : {false, true}) {
        for (const bool polled : {false, true}) {
            SCOPED_TRACE(testing::Message() << "takeOver " << takeOver << " polled " << polled);
            Pipe keys;
            MemoryFile output;
            {
                Console console(over(keys.readEnd, output.descriptor(), takeOver));
                if (polled) console.pollKey();
            }
            // Measured after the console is destroyed, so that anything its destructor writes
            // counts too.
            EXPECT_EQ(output.size(), 0);
        }
    }
}

TEST(ConsoleOutputEnd, AClosedOutputSetsOutputFailedAndDropsTheRest) {
    struct sigaction before {};
    // With no new action given, sigaction only reports the present one.
    sigaction(SIGPIPE, nullptr, &before);
    Pipe output;
    // With no reader left, a write fails with EPIPE and raises SIGPIPE, whose default action would
    // end the whole test program.
    output.closeRead();
    {
        Console console(over(-1, output.writeEnd, true));
        console.setCursor(1, 1);
        console.write('x');
        console.flush();
        EXPECT_TRUE(console.outputFailed());
        console.write('y');
        console.flush();
        EXPECT_EQ(console.bytesWritten(), 0u);
    }
    struct sigaction after {};
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A pseudo-terminal of 12 columns and 5 rows; the console reads and writes its slave side,
// the test plays the terminal on the master side.
class ConsoleOnPty : public testing::Test {
protected:
    static constexpr int columns = 12;
    static constexpr int rows = 5;

    void SetUp() override {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        // On failure the test body is skipped but TearDown still runs, with an empty output and
        // descriptors of -1.
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        output.emplace(master);
        // Taken before a test builds its console, as the state to compare with afterwards.
        initial = modes();
    }
    void TearDown() override {
        output.reset();
        close(slave);
        close(master);
    }

    termios modes() const {
        termios now{};
        tcgetattr(slave, &now);
        return now;
    }

    void expectInitialModes() const {
        const termios now = modes();
        EXPECT_EQ(now.c_lflag, initial.c_lflag);
        EXPECT_EQ(now.c_iflag, initial.c_iflag);
        EXPECT_EQ(now.c_oflag, initial.c_oflag);
        EXPECT_EQ(now.c_cc[VMIN], initial.c_cc[VMIN]);
        EXPECT_EQ(now.c_cc[VTIME], initial.c_cc[VTIME]);
    }

    // Everything the console has sent so far.
    std::string drain() { return output->sync(); }

    // After the console: what the shell writes next must show in the terminal's own colours.
    void expectColoursAndCursorGivenBack(VtermScreen& screen) const {
        EXPECT_TRUE(screen.cursorVisible());
        // The sequence counts from 1, so row 5, column 1 is cell (0, 4) below. It sets no colour:
        // X shows whatever colours the console left active.
        screen.feed("\x1b[5;1HX");
        EXPECT_EQ(screen.cell(0, 4),
                  (VtermScreen::Cell{'X', VtermScreen::defaultColour, VtermScreen::defaultColour}));
    }

    int master = -1;
    int slave = -1;
    // Optional because it needs the master descriptor, which exists only once SetUp has opened it.
    std::optional<PtyOutput> output;
    termios initial{};
};

TEST_F(ConsoleOnPty, TakesKeysOneByOneAndGivesTheTerminalBack) {
    VtermScreen screen(columns, rows);
    {
        Console console(over(slave, slave, true));
        const termios during = modes();
        // Line editing and echo are off, but ISIG stays on, so that Ctrl-C still raises a signal.
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(during.c_lflag & ISIG, 0u);

        // No end of line: the key arrives on its own.
        ASSERT_EQ(write(master, "w", 1), 1);
        char key = 0;
        // pollKey gives 0 until the byte has come through; the deadline turns a lost key into a
        // failure instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (key == 0 && std::chrono::steady_clock::now() < deadline) {
            key = console.pollKey();
            if (key == 0) usleep(1000);
        }
        EXPECT_EQ(key, 'w');

        console.setAttribute(12);
        // Columns count from 0: "a" and "b" land on 10 and 11, the last two, and "c" would need
        // 12.
        console.setCursor(10, 1);
        for (char c : std::string("abc")) console.write(c);
        console.flush();
        screen.feed(drain());
        EXPECT_FALSE(screen.cursorVisible());
        // The terminal is 12 columns wide: "c" is dropped, not wrapped to the next row.
        EXPECT_EQ(screen.text(1), "          ab");
        EXPECT_EQ(screen.text(2), "            ");
        // Attribute 12 reaches the terminal as colours 9 and 0: the two number colours
        // differently.
        EXPECT_EQ(screen.cell(10, 1), (VtermScreen::Cell{'a', 9, 0}));
    }
    expectInitialModes();
    screen.feed(drain());
    expectColoursAndCursorGivenBack(screen);
}

TEST_F(ConsoleOnPty, AFatalSignalGivesTheTerminalBackAndStillEndsTheProcess) {
    // No signal has the number 0, so it can stand in the same list for an end through
    // std::terminate.
    constexpr int viaTerminate = 0;
    for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, viaTerminate}) {
        SCOPED_TRACE(testing::Message() << "signal " << ending);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            // SIGQUIT and SIGABRT would otherwise be able to leave a core file.
            setrlimit(RLIMIT_CORE, &noCore);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            // A signal ignored by the parent stays ignored across fork, and raise would then not
            // end the child. Done before the console is built, so as not to replace a handler it
            // may install.
            if (ending != viaTerminate) std::signal(ending, SIG_DFL);
            Console::Options options = over(slave, slave, true);
            options.endColumn = 1;
            options.endRow = 30;
            Console console(options);
            console.setAttribute(12);
            console.setCursor(1, 1);
            console.write('x');
            console.flush();
            // Neither this nor a fatal raise runs the console's destructor, so the terminal has to
            // be given back on another path.
            if (ending == viaTerminate) std::terminate();
            raise(ending);
            // Reached only if the signal did not end the child: it then exits normally, which
            // WIFSIGNALED reports, and never runs on into the parent's checks.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        // std::terminate ends in abort, hence SIGABRT.
        EXPECT_EQ(WTERMSIG(status), ending == viaTerminate ? SIGABRT : ending);
        // The modes belong to the terminal, not to a process, so the parent sees what the child
        // left.
        expectInitialModes();
        VtermScreen screen(columns, rows);
        screen.feed(drain());
        EXPECT_EQ(screen.cell(1, 1).c, 'x');
        // Where a normal end leaves it: column 1, row 30 clamped onto the bottom row.
        EXPECT_EQ(screen.cursor(), (VtermScreen::Position{1, rows - 1}));
        expectColoursAndCursorGivenBack(screen);
    }
}

TEST_F(ConsoleOnPty, AResizeRepaintsEverythingInTheNewSize) {
    // Already 20 wide while the pseudo-terminal says 12, so the first cut after "ab" is the
    // console's doing.
    VtermScreen screen(20, rows);
    Console console(over(slave, slave, true));
    const auto frame = [&] {
        console.setCursor(10, 1);
        for (char c : std::string("abcd")) console.write(c);
        console.flush();
        screen.feed(drain());
    };
    frame();
    EXPECT_EQ(screen.text(1), "          ab        ");

    winsize wider{};
    wider.ws_col = 20;
    wider.ws_row = rows;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &wider), 0);
    // The kernel signals only the foreground process group of the resized terminal, and openpty
    // does not make this one the test's controlling terminal.
    raise(SIGWINCH);
    // Some terminals clear themselves on a resize, so the unchanged "ab" must come again.
    screen.feed("\x1b[2J");
    frame();
    // At 20 columns, 12 and 13 exist, so "c" and "d" now show.
    EXPECT_EQ(screen.text(1), "          abcd      ");
}

}  // namespace
}  // namespace roadsim
