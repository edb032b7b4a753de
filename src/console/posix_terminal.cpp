// The POSIX terminal: termios for key-by-key input, the signals that end, stop and resize the
// run, and the output and input descriptors.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "console/terminal.hpp"
#include "console/vt_encoder.hpp"

namespace roadsim {
namespace {

constexpr std::array<int, 4> fatalSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// All process-wide terminal state, in one place: what the signal and terminate handlers need
// to give the terminal back. At most one console holds it at a time.
//
// A handler may run on any thread, in the middle of anything: what it reads is published through
// lock-free atomics (the only shared objects the standard lets a handler touch), and what they
// guard is written before the release store that a handler's acquire load sees.
struct HeldTerminal {
    std::atomic<bool> held{false};
    bool handlesSignals = false;
    std::atomic<int> inFd{-1};  // the input whose termios were changed, or -1; guards `saved`
    termios saved{};
    std::atomic<int> outFd{-1};
    std::atomic<int> outputStarted{0};
    std::atomic<int> outputClosed{0};  // a write failed for good: write nothing more
    // What a handler writes when the run ends or stops: two copies, so that a handler never
    // reads one half prepared. The new one goes into the copy not in use, then takes its place.
    struct Ending {
        std::array<char, 64> bytes{};
        std::size_t size = 0;
    };
    std::array<Ending, 2> endings{};
    std::atomic<int> endingInUse{0};
    std::atomic<int> resized{0};
    // Set when the run comes back from Ctrl-Z: the terminal's colours were reset meanwhile.
    std::atomic<int> resumed{0};
    termios keys{};  // the key-by-key settings, taken again on resume
    struct sigaction previousStop {};
    std::array<struct sigaction, fatalSignals.size()> previousFatal{};
    struct sigaction previousPipe {};
    struct sigaction previousResize {};
    std::terminate_handler previousTerminate = nullptr;
};

HeldTerminal terminal;

// Async-signal-safe: write only.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
}

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers read the held terminal");

bool mayWrite() { return terminal.outputStarted.load() != 0 && terminal.outputClosed.load() == 0; }

// Async-signal-safe: write and tcsetattr only. The screen comes back before the settings do,
// so that a shell waiting on the settings never prints into a half-restored screen.
void giveBackTerminal() {
    if (mayWrite()) {
        const int inUse = terminal.endingInUse.load(std::memory_order_acquire);
        const HeldTerminal::Ending& ending = terminal.endings[inUse != 0 ? 1 : 0];
        writeAll(terminal.outFd.load(), {ending.bytes.data(), ending.size});
    }
    const int inFd = terminal.inFd.load(std::memory_order_acquire);
    if (inFd >= 0) tcsetattr(inFd, TCSANOW, &terminal.saved);
}

void onFatalSignal(int number) {
    giveBackTerminal();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    // Delivered once this handler returns and the signal is unblocked.
    raise(number);
}

void onResize(int) { terminal.resized.store(1, std::memory_order_release); }

// Ctrl-Z: give the terminal back while stopped, take it again when continued.
void onStop(int number) {
    const int savedErrno = errno;
    giveBackTerminal();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigaction(number, &action, nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, number);
    // The signal is blocked inside its handler; unblocked, the raise stops the process here.
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(number);
    // Continued.
    action.sa_handler = onStop;
    sigaction(number, &action, nullptr);
    const int inFd = terminal.inFd.load(std::memory_order_acquire);
    if (inFd >= 0) tcsetattr(inFd, TCSANOW, &terminal.keys);
    if (mayWrite()) {
        [[maybe_unused]] const ssize_t ignored =
            ::write(terminal.outFd.load(), VtEncoder::hideCursor.data(), VtEncoder::hideCursor.size());
    }
    // Whatever the shell wrote meanwhile is on the screen: repaint in full from the next frame.
    terminal.resumed.store(1, std::memory_order_relaxed);
    terminal.resized.store(1, std::memory_order_release);
    errno = savedErrno;
}

[[noreturn]] void onTerminate() {
    giveBackTerminal();
    // The previous handler says which exception escaped; it aborts by itself.
    if (terminal.previousTerminate != nullptr) terminal.previousTerminate();
    std::abort();
}

void installHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onFatalSignal;
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
        sigaction(fatalSignals[i], &action, &terminal.previousFatal[i]);
        // A signal the process was started to ignore (nohup, a background job) stays ignored.
        if (terminal.previousFatal[i].sa_handler == SIG_IGN) {
            sigaction(fatalSignals[i], &terminal.previousFatal[i], nullptr);
        }
    }
    action.sa_handler = onStop;
    sigaction(SIGTSTP, &action, &terminal.previousStop);
    if (terminal.previousStop.sa_handler == SIG_IGN) {
        sigaction(SIGTSTP, &terminal.previousStop, nullptr);
    }
    action.sa_handler = onResize;
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &terminal.previousResize);
    // A closed output then shows as EPIPE from write instead of ending the process.
    action.sa_handler = SIG_IGN;
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, &terminal.previousPipe);
    terminal.previousTerminate = std::set_terminate(onTerminate);
}

void takeKeys(int inFd) {
    termios saved{};
    if (inFd >= 0 && isatty(inFd) != 0 && tcgetattr(inFd, &saved) == 0) {
        termios keys = saved;
        // Keys arrive one by one without echo; ISIG stays so that Ctrl-C still stops the run.
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        terminal.saved = saved;
        terminal.keys = keys;
        if (tcsetattr(inFd, TCSANOW, &keys) == 0) terminal.inFd.store(inFd, std::memory_order_release);
    }
}

bool takeOverTerminal(int inFd, int outFd, bool handleSignals) {
    if (terminal.held.exchange(true)) return false;
    terminal.handlesSignals = handleSignals;
    terminal.inFd = -1;
    terminal.outFd = outFd;
    terminal.outputStarted = 0;
    terminal.outputClosed = 0;
    terminal.endings = {};
    terminal.resized = 0;
    terminal.resumed = 0;
    if (handleSignals) installHandlers();
    takeKeys(inFd);
    return true;
}

void releaseTerminal() {
    const int inFd = terminal.inFd.exchange(-1);
    if (inFd >= 0) tcsetattr(inFd, TCSAFLUSH, &terminal.saved);
    if (terminal.handlesSignals) {
        std::set_terminate(terminal.previousTerminate);
        sigaction(SIGPIPE, &terminal.previousPipe, nullptr);
        sigaction(SIGWINCH, &terminal.previousResize, nullptr);
        sigaction(SIGTSTP, &terminal.previousStop, nullptr);
        for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
            sigaction(fatalSignals[i], &terminal.previousFatal[i], nullptr);
        }
    }
    terminal.outputStarted = 0;
    terminal.held.store(false);
}

class PosixTerminal final : public Terminal {
public:
    PosixTerminal(int inFd, int outFd, bool takeOver, bool handleSignals) : outFd(outFd), inFd(inFd) {
        if (takeOver) holds = takeOverTerminal(inFd, outFd, handleSignals);
        if (holds) pending = &terminal.resized;
        asksSize = holds && !handleSignals;
        if (asksSize) shownSize = size();
        struct stat output {};
        outputIsPipe = fstat(outFd, &output) == 0 && S_ISFIFO(output.st_mode);
        keysFromTerminal = inFd >= 0 && isatty(inFd) != 0;
    }

    ~PosixTerminal() override {
        if (holds) releaseTerminal();
    }

    Size size() override {
        winsize size{};
        if (isatty(outFd) == 0 || ioctl(outFd, TIOCGWINSZ, &size) != 0) return {};
        return {size.ws_col, size.ws_row};
    }

    Events takeEvents() override {
        Events events;
        if (!holds || terminal.resized.exchange(0, std::memory_order_acquire) == 0) return events;
        events.resized = true;
        events.resumed = terminal.resumed.exchange(0, std::memory_order_relaxed) != 0;
        return events;
    }

    std::uint64_t write(std::string_view bytes) override {
        // With no SIGWINCH handler a resize shows only here, once a frame.
        if (asksSize) noticeResize();
        if (failed) return 0;
        if (bytes.empty()) {
            // A still scene writes nothing, so a pipe's reader going away would show only at the
            // next change; ask the pipe instead.
            if (outputIsPipe) {
                pollfd end{outFd, 0, 0};
                if (poll(&end, 1, 0) > 0 && (end.revents & POLLERR) != 0) fail(EPIPE);
            }
            return 0;
        }
        if (holds) terminal.outputStarted = 1;
        std::uint64_t written = 0;
        while (!bytes.empty()) {
            const ssize_t n = ::write(outFd, bytes.data(), bytes.size());
            if (n > 0) {
                written += static_cast<std::uint64_t>(n);
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd ready{outFd, POLLOUT, 0};
                poll(&ready, 1, -1);
            } else {
                // EPIPE and the like do not heal: drop this and all later output.
                fail(n < 0 ? errno : EIO);
                break;
            }
        }
        return written;
    }

    bool outputFailed() const override { return failed; }
    int outputError() const override { return failedWith; }

    void prepareEnding(const Ending& ending) override {
        if (!holds) return;
        const int next = terminal.endingInUse.load(std::memory_order_relaxed) != 0 ? 0 : 1;
        HeldTerminal::Ending& copy = terminal.endings[static_cast<std::size_t>(next)];
        if (ending.vt.size() > copy.bytes.size()) return;
        std::copy(ending.vt.begin(), ending.vt.end(), copy.bytes.begin());
        copy.size = ending.vt.size();
        terminal.endingInUse.store(next, std::memory_order_release);
    }

    // A key on a terminal may send several bytes at once: ESC [ D for the left arrow, ESC O P
    // for F1, ESC [ 1 5 ~ for F5. Such a sequence is taken whole at one poll and is no key, so
    // that its last letter never acts as one. From a pipe or a file every byte is a key.
    char pollKey() override {
        if (sequence != Sequence::None) {
            skipSequence();
            return 0;
        }
        char key = 0;
        if (!readByte(key)) return 0;
        if (!keysFromTerminal || key != escape) return key;
        sequence = Sequence::Escape;
        skipSequence();
        return 0;
    }

private:
    static constexpr char escape = '\x1b';
    // Where a sequence being skipped stands: after ESC, in a CSI (ESC [) before its final byte,
    // or in an SS3 (ESC O) before its one byte.
    enum class Sequence { None, Escape, Csi, Ss3 };

    // Takes the bytes of the sequence that are there now. A lone ESC (the Escape key) ends
    // when nothing follows it at once; a CSI or SS3 whose bytes came apart is finished at the
    // next poll.
    void skipSequence() {
        char byte = 0;
        while (sequence != Sequence::None) {
            if (!readByte(byte)) {
                if (sequence == Sequence::Escape) sequence = Sequence::None;
                return;
            }
            const auto b = static_cast<unsigned char>(byte);
            switch (sequence) {
                case Sequence::Escape:
                    // ESC ESC ...: Alt with a key that sends a sequence itself; ESC x: Alt-x.
                    sequence = byte == '[' ? Sequence::Csi
                               : byte == 'O' ? Sequence::Ss3
                               : byte == escape ? Sequence::Escape
                                                : Sequence::None;
                    break;
                case Sequence::Csi:
                    // Parameter and intermediate bytes (0x20-0x3F) go on; 0x40-0x7E ends it.
                    if (b >= 0x40 && b <= 0x7E) sequence = Sequence::None;
                    if (byte == escape) sequence = Sequence::Escape;
                    break;
                case Sequence::Ss3:
                case Sequence::None:
                    sequence = Sequence::None;
                    break;
            }
        }
    }

    // The next input byte if one is there now; never waits.
    bool readByte(char& byte) {
        if (inputEnded || inFd < 0) return false;
        pollfd waiting{inFd, POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&waiting, 1, 0);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return false;
        if ((waiting.revents & POLLNVAL) != 0) {
            inputEnded = true;
            return false;
        }
        ssize_t n = 0;
        do {
            n = ::read(inFd, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) return true;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) inputEnded = true;
        return false;
    }

    void noticeResize() {
        const Size now = size();
        if (now.columns == shownSize.columns && now.rows == shownSize.rows) return;
        shownSize = now;
        terminal.resized.store(1, std::memory_order_release);
    }

    void fail(int error) {
        failed = true;
        failedWith = error;
        if (holds) terminal.outputClosed = 1;
    }

    int outFd;
    int inFd;
    bool holds = false;
    bool asksSize = false;
    Size shownSize;
    bool outputIsPipe = false;
    bool failed = false;
    int failedWith = 0;
    bool inputEnded = false;
    bool keysFromTerminal = false;
    Sequence sequence = Sequence::None;
};

}  // namespace

std::unique_ptr<Terminal> openTerminal(const TerminalOptions& options) {
    return std::make_unique<PosixTerminal>(options.inFd, options.outFd, options.takeOver,
                                           options.handleSignals);
}

}  // namespace roadsim
