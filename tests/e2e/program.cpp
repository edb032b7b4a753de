/*
 * Starts the program under test in a child process, with files as its standard streams or on a new
 * pseudo-terminal, and decodes how it ended. Both ways finish in one exec helper, whose command is
 * a variable shared by the runs and replaced through a guard object. On a pseudo-terminal the
 * parent keeps both ends open: the master's output feeds an emulated screen while the child is
 * polled for its end, and the slave gives the terminal's settings.
 */
#include "e2e/program.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#ifndef ROADSIM_PROGRAM
#error "ROADSIM_PROGRAM must name the built program"
#endif

namespace roadsim::e2e {

namespace {

std::vector<std::string> programCommand{ROADSIM_PROGRAM};

// Meant for a forked child: _exit leaves the parent's copied stream buffers and exit handlers
// alone. Ends with 126 when the directory cannot be entered and 127 when the program cannot be
// started. execv searches no PATH, so the command's first string has to be a path, and a relative
// one is looked up from `dir`.
[[noreturn]] void execProgram(const std::filesystem::path& dir,
                              const std::vector<std::string>& arguments = {}) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : programCommand) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// An exit with 74 gives {74, 0}; a death by SIGKILL gives {-1, 9}.
Exit decode(int status) {
    Exit e;
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

PipeRun runWithPipes(const std::filesystem::path& dir, std::string_view keys,
                     const std::vector<std::string>& arguments,
                     const std::filesystem::path& outFile) {
    // Keys go through a file and the output into files, so nothing can block on a full pipe.
    const std::filesystem::path io = dir.parent_path() / (dir.filename().string() + ".io");
    // Beside `dir`, not inside it, so the program's working directory gains no files from the
    // harness.
    std::filesystem::create_directories(io);
    {
        // The block closes the stream, so the keys are on disk before the child opens them.
        std::ofstream in(io / "keys", std::ios::binary);
        in.write(keys.data(), static_cast<std::streamsize>(keys.size()));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open((io / "keys").c_str(), O_RDONLY);
        const int out = open((outFile.empty() ? io / "out" : outFile).c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execProgram(dir, arguments);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // With an `outFile` named, io / "out" was never created, and slurp gives an empty string for
    // it.
    PipeRun run{decode(status), slurp(io / "out"), slurp(io / "err")};
    std::error_code ignored;
    std::filesystem::remove_all(io, ignored);
    return run;
}

namespace {

// Starts the program in a foreground process group of its own, then ends as it ends.
[[noreturn]] void runAsJob(const std::filesystem::path& dir) {
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        // Taking the foreground from the background would stop us with SIGTTOU.
        ::signal(SIGTTOU, SIG_IGN);
        // The group made by setpgid must exist before it can take the foreground. The default
        // action comes back afterwards because an ignored signal stays ignored across exec.
        tcsetpgrp(0, getpid());
        ::signal(SIGTTOU, SIG_DFL);
        execProgram(dir);
    }
    int status = 0;
    // Without WUNTRACED a stopped job does not end this wait; only its exit or death does.
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    // Dies by the job's own signal, so that decode() in the test sees a signal and not an exit
    // code.
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

}  // namespace

ProgramUnderTest::ProgramUnderTest(std::vector<std::string> command) {
    programCommand = std::move(command);
}

// Returns to the built program, not to the command set before, so these guards do not nest.
ProgramUnderTest::~ProgramUnderTest() { programCommand = {ROADSIM_PROGRAM}; }

PtyRun::PtyRun(const std::filesystem::path& dir, int columns, int rows, int outFd, Launch launch,
               std::string_view typedAhead, int inFd)
    : vterm(columns, rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Taken before any key is typed or the program runs, as the reference for sameSettings().
    tcgetattr(slave, &before);
    output.emplace(master);
    if (!typedAhead.empty()) {
        type(typedAhead);
        // The terminal echoes each key once its input holds it; the echo is not the program's.
        std::string echoed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Counts one echoed byte per key, which holds for printable keys; a control key echoed as
        // ^X would fail the comparison below.
        while (echoed.size() < typedAhead.size() && std::chrono::steady_clock::now() < deadline) {
            echoed += output->poll(50);
        }
        if (echoed != typedAhead) throw std::runtime_error("the keys typed ahead were not taken");
    }
    pid = fork();
    if (pid == 0) {
        close(master);
        // Only a session leader without a controlling terminal can acquire one with TIOCSCTTY.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (outFd >= 0) dup2(outFd, 1);
        // The guard against 0 to 2 keeps a standard stream just set up from being closed.
        if (outFd > 2) close(outFd);
        if (inFd >= 0) dup2(inFd, 0);
        if (inFd > 2) close(inFd);
        if (slave > 2) close(slave);
        if (launch == Launch::AsJob) runAsJob(dir);
        execProgram(dir);
    }
}

PtyRun::~PtyRun() {
    // A reaped child has pid -1, so a number the system may have reused is never killed.
    if (pid > 0) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(master);
    close(slave);
}

void PtyRun::feed(const std::string& bytes) {
    vterm.feed(bytes);
    received += bytes.size();
}

void PtyRun::pump(int timeoutMs) { feed(output->poll(timeoutMs)); }

void PtyRun::sync() { feed(output->sync()); }

void PtyRun::type(std::string_view keys) {
    if (::write(master, keys.data(), keys.size()) < 0) throw std::runtime_error("type failed");
}

void PtyRun::resize(int columns, int rows) {
    sync();
    vterm.resize(columns, rows);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // The program leads the terminal's session: the kernel sends it SIGWINCH.
    if (ioctl(master, TIOCSWINSZ, &size) != 0) throw std::runtime_error("resize failed");
}

// In an AsJob run this reaches the waiting parent, not the program; signalForeground() reaches the
// job.
void PtyRun::signal(int sig) { kill(pid, sig); }

void PtyRun::signalForeground(int sig) {
    const pid_t group = tcgetpgrp(master);
    if (group > 0) kill(-group, sig);
}

bool PtyRun::waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) pump(20);
    return done();
}

void PtyRun::waitForOutput(std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < bytes && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            sync();
            return;
        }
        pump(50);
    }
}

Exit PtyRun::wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
        // Polling alternates with reading, since a program blocked on a full terminal buffer would
        // never end under a blocking wait.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        pump(20);
    }
    if (pid > 0) throw std::runtime_error("the program did not end");
    sync();
    return decode(status);
}

termios PtyRun::settings() const {
    termios now{};
    tcgetattr(slave, &now);
    return now;
}

bool sameSettings(const termios& a, const termios& b) {
    // Compared field by field: padding and the separately stored speeds do not count.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace roadsim::e2e
