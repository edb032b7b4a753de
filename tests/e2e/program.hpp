#pragma once
// Runs the built roadsim program in a scratch directory, over pipes or under a pseudo-terminal.

#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_output.hpp"
#include "support/scratch_dir.hpp"
#include "support/vterm_screen.hpp"

namespace roadsim::e2e {

// One lane from (0, 2) of 20 x 3; the car at (3, 3.5) heading +x, its destination at (10, 3.5).
// Full acceleration to 0.8 on E, and Q stops it from 0.8 in one tick: "we.......q" arrives.
inline constexpr const char* shortRoad =
    "100\n"
    "1 0 2 20 3\n"
    "0\n"
    "3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n"
    "0\n";

// While it lives, the runs below start `command` (a program and its first arguments) in place
// of the built program: the Windows build under wine.
class ProgramUnderTest {
public:
    explicit ProgramUnderTest(std::vector<std::string> command);
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;
};

struct Exit {
    int code = -1;    // the exit code, or -1 when a signal ended the program
    int signal = 0;   // the signal that ended it, or 0
};

struct PipeRun {
    Exit exit;
    std::string out;
    std::string err;
};

// Standard input is a file holding `keys`; standard output and error are collected, or
// standard output goes to `outFile` (/dev/full) when one is named.
PipeRun runWithPipes(const std::filesystem::path& dir, std::string_view keys = {},
                     const std::vector<std::string>& arguments = {},
                     const std::filesystem::path& outFile = {});

// The program on a pseudo-terminal of the given size; its output is read into a screen.
// With `outFd` its standard output goes there instead (a pipe, /dev/null, a file) while input
// and standard error stay on the terminal, so that the terminal's settings still matter; with
// `inFd` its standard input comes from there (a file of keys).
class PtyRun {
public:
    // Direct: the program leads its own session. AsJob: a parent in the same session starts it
    // in a process group of its own in the foreground, as a shell with job control does, so
    // that Ctrl-Z really stops it.
    enum class Launch { Direct, AsJob };

    // `typedAhead` (printable keys) waits in the terminal's input before the program starts,
    // as keys typed ahead do: the program finds them from its first tick on, however late it
    // is scheduled. Keys typed with type() arrive while it runs, after some tick or other.
    PtyRun(const std::filesystem::path& dir, int columns, int rows, int outFd = -1,
           Launch launch = Launch::Direct, std::string_view typedAhead = {}, int inFd = -1);
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    void type(std::string_view keys);
    // Resizes the terminal, as a window resized: the program gets SIGWINCH. What it wrote
    // before is read into the screen at the old size first.
    void resize(int columns, int rows);
    void signal(int sig);
    // Sends a signal to the terminal's foreground process group.
    void signalForeground(int sig);
    // Reads output until `done` holds or a minute has passed (a guard against a hang, however
    // slowly a loaded machine starts the program); gives `done`.
    bool waitUntil(const std::function<bool()>& done);
    // Reads output until the program has written at least `bytes` in all, or it ended.
    void waitForOutput(std::size_t bytes);
    // Reads everything the program has written so far.
    void sync();
    // Reads output until the program ends, then all it wrote; gives its ending.
    Exit wait();

    VtermScreen& screen() { return vterm; }
    std::size_t outputBytes() const { return received; }
    // The terminal's settings now, as `stty -g` reads them from the terminal.
    termios settings() const;
    termios settingsBefore() const { return before; }

private:
    void pump(int timeoutMs);
    void feed(const std::string& bytes);

    int master = -1;
    int slave = -1;
    pid_t pid = -1;
    termios before{};
    std::optional<PtyOutput> output;
    VtermScreen vterm;
    std::size_t received = 0;
};

// The fields `stty -g` prints.
bool sameSettings(const termios& a, const termios& b);

}  // namespace roadsim::e2e
