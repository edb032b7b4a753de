#include "console/console.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace roadsim {
namespace {

constexpr std::int32_t maxCell = INT16_MAX;
// Attribute of output made before any setAttribute: whatever the terminal had.
constexpr std::int32_t terminalColours = -1;
// Attribute of a cell whose content is not known (front) or not written this frame (back).
constexpr std::int32_t unknownCell = -2;
// The shadow keeps cells up to here. A file has no screen size, and marks moving far away
// would otherwise grow the grids towards 32767 x 32767 cells; a cell beyond is sent every
// time it is written, as a literal console would.
constexpr std::int32_t shadowedCells = 2048;

constexpr std::string_view hideCursor = "\x1b[?25l";
constexpr std::string_view restoreSequence = "\x1b[0m\x1b[?25h";
// A signal may land between two halves of an escape sequence; CAN cancels the open one.
constexpr std::string_view signalRestoreSequence = "\x18\x1b[0m\x1b[?25h";

constexpr std::array<int, 4> fatalSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// All process-wide terminal state, in one place: what the signal and terminate handlers need
// to give the terminal back. At most one console holds it at a time.
struct HeldTerminal {
    bool held = false;
    volatile std::sig_atomic_t inFd = -1;  // the input whose termios were changed, or -1
    termios saved{};
    int outFd = -1;
    volatile std::sig_atomic_t outputStarted = 0;
    volatile std::sig_atomic_t resized = 0;
    // Set when the run comes back from Ctrl-Z: the terminal's colours were reset meanwhile.
    volatile std::sig_atomic_t resumed = 0;
    termios keys{};  // the key-by-key settings, taken again on resume
    struct sigaction previousStop {};
    std::array<struct sigaction, fatalSignals.size()> previousFatal{};
    struct sigaction previousPipe {};
    struct sigaction previousResize {};
    std::terminate_handler previousTerminate = nullptr;
};

HeldTerminal terminal;

// Async-signal-safe: write and tcsetattr only. Colours and cursor come back before the
// settings do, so that a shell waiting on the settings never prints into a half-restored screen.
void giveBackTerminal() {
    if (terminal.outputStarted != 0) {
        std::string_view rest = signalRestoreSequence;
        while (!rest.empty()) {
            const ssize_t n = ::write(terminal.outFd, rest.data(), rest.size());
            if (n > 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
    }
    const int inFd = terminal.inFd;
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

void onResize(int) { terminal.resized = 1; }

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
    const int inFd = terminal.inFd;
    if (inFd >= 0) tcsetattr(inFd, TCSANOW, &terminal.keys);
    if (terminal.outputStarted != 0) {
        [[maybe_unused]] const ssize_t ignored =
            ::write(terminal.outFd, hideCursor.data(), hideCursor.size());
    }
    // Whatever the shell wrote meanwhile is on the screen: repaint in full from the next frame.
    terminal.resumed = 1;
    terminal.resized = 1;
    errno = savedErrno;
}

[[noreturn]] void onTerminate() {
    giveBackTerminal();
    // The previous handler says which exception escaped; it aborts by itself.
    if (terminal.previousTerminate != nullptr) terminal.previousTerminate();
    std::abort();
}

bool takeOverTerminal(int inFd, int outFd) {
    if (terminal.held) return false;
    terminal.held = true;
    terminal.inFd = -1;
    terminal.outFd = outFd;
    terminal.outputStarted = 0;
    terminal.resized = 0;
    terminal.resumed = 0;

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

    termios saved{};
    if (inFd >= 0 && isatty(inFd) != 0 && tcgetattr(inFd, &saved) == 0) {
        termios keys = saved;
        // Keys arrive one by one without echo; ISIG stays so that Ctrl-C still stops the run.
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        terminal.saved = saved;
        terminal.keys = keys;
        if (tcsetattr(inFd, TCSANOW, &keys) == 0) terminal.inFd = inFd;
    }
    return true;
}

void releaseTerminal() {
    const int inFd = terminal.inFd;
    if (inFd >= 0) tcsetattr(inFd, TCSAFLUSH, &terminal.saved);
    terminal.inFd = -1;
    std::set_terminate(terminal.previousTerminate);
    sigaction(SIGPIPE, &terminal.previousPipe, nullptr);
    sigaction(SIGWINCH, &terminal.previousResize, nullptr);
    sigaction(SIGTSTP, &terminal.previousStop, nullptr);
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
        sigaction(fatalSignals[i], &terminal.previousFatal[i], nullptr);
    }
    terminal.outputStarted = 0;
    terminal.held = false;
}

// SGR colour code of four Windows attribute bits; ANSI numbers red 1, green 2, blue 4.
int colourCode(std::int32_t bits, int base) {
    const int ansi = ((bits & 1) << 2) | (bits & 2) | ((bits & 4) >> 2);
    return ((bits & 8) != 0 ? base + 60 : base) + ansi;
}

void appendNumber(std::string& out, int value) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Where the terminal's cursor stands. After the last column the terminal holds a pending
// wrap: the next character would go to the start of the next row, so only a move is safe.
struct TerminalCursor {
    bool known = false;
    std::int32_t column = 0;
    std::int32_t row = 0;
    bool wrapPending = false;

    bool readyAt(std::int32_t c, std::int32_t r) const {
        return known && !wrapPending && column == c && row == r;
    }
    bool standsAt(const TerminalCursor& other) const {
        return known && other.known && column == other.column && row == other.row;
    }
    void moved(std::int32_t c, std::int32_t r) {
        known = true;
        column = c;
        row = r;
        wrapPending = false;
    }
    void wrote(std::int32_t columns) {
        if (column == columns - 1) {
            wrapPending = true;
        } else {
            ++column;
        }
    }
};

struct Cell {
    char c = 0;
    std::int16_t attribute = unknownCell;
    bool operator==(const Cell&) const = default;
};

bool shadowed(std::int32_t column, std::int32_t row) {
    return column < shadowedCells && row < shadowedCells;
}

struct FarCell {
    std::int32_t column;
    std::int32_t row;
    char c;
    std::int32_t attribute;
};

// What the terminal shows in a cell, and what this frame has written there.
struct CellPair {
    Cell front;
    Cell back;
};

// One block of cells, grown on demand: with no screen size known only the area used takes
// room. Front and back side by side, since every write and every compare needs both.
struct CellGrid {
    std::vector<CellPair> cells;
    std::int32_t width = 0;
    std::int32_t height = 0;

    CellPair& at(std::int32_t column, std::int32_t row) {
        if (column >= width || row >= height) grow(column, row);
        return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(column)];
    }

    // Rare, and kept out of line so that every write does not pay for its stack frame.
    [[gnu::noinline]] void grow(std::int32_t column, std::int32_t row) {
        // Doubling keeps the copies few while marks spread out.
        const auto larger = [](std::int32_t now, std::int32_t needed) {
            return now > needed ? now : std::min(std::max(needed + 1, now * 2), shadowedCells);
        };
        const std::int32_t newWidth = larger(width, column);
        const std::int32_t newHeight = larger(height, row);
        std::vector<CellPair> grown(static_cast<std::size_t>(newWidth) *
                                    static_cast<std::size_t>(newHeight));
        for (std::int32_t r = 0; r < height; ++r) {
            const auto from = cells.begin() + static_cast<std::ptrdiff_t>(r) * width;
            std::copy(from, from + width, grown.begin() + static_cast<std::ptrdiff_t>(r) * newWidth);
        }
        cells = std::move(grown);
        width = newWidth;
        height = newHeight;
    }

    void forgetFront() {
        for (CellPair& cell : cells) cell.front = Cell{};
    }
};

struct Place {
    std::int32_t row;
    std::int32_t column;
};

// A cell that differs from the screen. Those in the terminal's own colours sort first,
// then row by row.
struct Change {
    bool coloured;
    std::int32_t row;
    std::int32_t column;
    Cell cell;
    bool operator<(const Change& other) const {
        return std::tie(coloured, row, column) < std::tie(other.coloured, other.row, other.column);
    }
};

}  // namespace

struct Console::Impl {
    Options options;
    bool holdsTerminal = false;
    std::int32_t columns = 0;  // 0: no limit known
    std::int32_t rows = 0;
    // One past the last column and row a cell may have: the screen's size or the cell range.
    std::uint32_t columnLimit = maxCell + 1;
    std::uint32_t rowLimit = maxCell + 1;

    std::string frame;
    bool started = false;  // output has begun, so the cursor is hidden
    bool failed = false;
    bool outputIsPipe = false;
    bool inputEnded = false;
    std::uint64_t written = 0;

    // What the calls asked for.
    std::int32_t column = 0;
    std::int32_t row = 0;
    std::int32_t attribute = terminalColours;

    // What the terminal holds.
    TerminalCursor shown;
    std::int32_t shownAttribute = terminalColours;
    // Optimised output: what the terminal shows (front) and what this frame has written
    // (back), sent at its end where the two differ. A mark blanked and drawn again in one
    // frame then costs nothing.
    CellGrid grid;
    std::vector<Place> touched;
    std::vector<Change> changes;
    // This frame's writes to cells the shadow does not keep, in the order made.
    std::vector<FarCell> far;
    // Where the terminal's cursor would stand had every call been sent as made; while
    // literalCursorFollows, it is where the calls' cursor stands.
    TerminalCursor literalCursor;
    bool literalCursorFollows = false;

    bool literal() const { return options.output == Output::Literal; }

    void readSize() {
        winsize size{};
        const bool isTerminal =
            isatty(options.outFd) != 0 && ioctl(options.outFd, TIOCGWINSZ, &size) == 0;
        columns = options.columns > 0 ? options.columns : (isTerminal ? size.ws_col : 0);
        rows = options.rows > 0 ? options.rows : (isTerminal ? size.ws_row : 0);
        const auto limit = [](std::int32_t size) {
            return static_cast<std::uint32_t>(size > 0 && size <= maxCell ? size : maxCell + 1);
        };
        columnLimit = limit(columns);
        rowLimit = limit(rows);
    }

    void noticeResize() {
        if (holdsTerminal && terminal.resized != 0) resized();
    }

    // Out of line, like every rare path that the per-character calls could reach.
    [[gnu::noinline]] void resized() {
        terminal.resized = 0;
        readSize();
        // The terminal may have reflowed or cleared: repaint everything from the next frame.
        grid.forgetFront();
        shown.known = false;
        if (terminal.resumed != 0) {
            terminal.resumed = 0;
            shownAttribute = terminalColours;
        }
    }

    bool onScreen(std::int32_t c, std::int32_t r) const {
        // A negative index wraps to a large unsigned one.
        return static_cast<std::uint32_t>(c) < columnLimit && static_cast<std::uint32_t>(r) < rowLimit;
    }

    void begin() {
        if (started) return;
        started = true;
        frame += hideCursor;
    }

    void emitMove(std::int32_t c, std::int32_t r) {
        begin();
        frame += "\x1b[";
        appendNumber(frame, r + 1);
        frame += ';';
        appendNumber(frame, c + 1);
        frame += 'H';
        shown.moved(c, r);
    }

    void emitAttribute(std::int32_t a, bool whole) {
        begin();
        const std::int32_t fg = a & 0xF;
        const std::int32_t bg = (a >> 4) & 0xF;
        const bool fromTerminal = shownAttribute == terminalColours;
        const bool sendFg = whole || fromTerminal || (shownAttribute & 0xF) != fg;
        const bool sendBg = whole || fromTerminal || ((shownAttribute >> 4) & 0xF) != bg;
        frame += "\x1b[";
        if (sendFg) appendNumber(frame, colourCode(fg, 30));
        if (sendFg && sendBg) frame += ';';
        if (sendBg) appendNumber(frame, colourCode(bg, 40));
        frame += 'm';
        shownAttribute = a;
    }

    void emitChar(char c) {
        begin();
        frame += c;
        shown.wrote(columns);
    }

    [[gnu::noinline]] void putLiteral(std::int32_t c, std::int32_t r, char ch) {
        // Only after a write off the screen does the terminal's cursor lag behind the calls.
        if (!shown.readyAt(c, r)) emitMove(c, r);
        emitChar(ch);
    }

    void putOptimised(std::int32_t c, std::int32_t r, char ch) {
        literalCursorFollows = true;
        if (!shadowed(c, r)) {
            putFar(c, r, ch);
            return;
        }
        CellPair& pair = grid.at(c, r);
        const Cell cell{ch, static_cast<std::int16_t>(attribute)};
        if (pair.back.attribute == unknownCell) {
            // Most of a frame is written over what the screen already shows; only a cell that
            // differs at some point is kept to be looked at again when the frame ends.
            if (pair.front == cell) return;
            touch(c, r);
        }
        pair.back = cell;
    }

    // Where a literal console's cursor stands follows from the calls' cursor while the calls
    // stay on the screen; it is worked out only when they leave it, and at the frame's end.
    void settleLiteralCursor() {
        if (!literalCursorFollows) return;
        literalCursorFollows = false;
        if (static_cast<std::uint32_t>(column) < columnLimit) {
            literalCursor.moved(column, row);
        } else {
            // The last write was in the last column.
            literalCursor.moved(static_cast<std::int32_t>(columnLimit) - 1, row);
            literalCursor.wrapPending = true;
        }
    }

    [[gnu::noinline]] void touch(std::int32_t c, std::int32_t r) { touched.push_back({r, c}); }

    [[gnu::noinline]] void putFar(std::int32_t c, std::int32_t r, char ch) {
        far.push_back({c, r, ch, attribute});
    }

    void put(std::int32_t c, std::int32_t r, char ch, std::int32_t a) {
        if (a != shownAttribute) emitAttribute(a, false);
        if (!shown.readyAt(c, r)) emitMove(c, r);
        emitChar(ch);
    }

    // Only the cells that differ from the screen are sorted: in a steady frame they are few
    // out of the many written.
    void collectChanges() {
        changes.clear();
        for (const Place& place : touched) {
            CellPair& pair = grid.at(place.column, place.row);
            const Cell cell = pair.back;
            pair.back = Cell{};
            // A resize during the frame may have taken the cell off the screen.
            if (!onScreen(place.column, place.row)) continue;
            if (pair.front == cell) continue;
            pair.front = cell;
            changes.push_back({cell.attribute != terminalColours, place.row, place.column, cell});
        }
        touched.clear();
        std::sort(changes.begin(), changes.end());
    }

    void paint(std::vector<Change>::const_iterator from, std::vector<Change>::const_iterator to) {
        for (; from != to; ++from) put(from->column, from->row, from->cell.c, from->cell.attribute);
    }

    void paintFar() {
        for (const FarCell& cell : far) {
            if (onScreen(cell.column, cell.row)) put(cell.column, cell.row, cell.c, cell.attribute);
        }
        far.clear();
    }

    // The renderer makes a move and a write for every cell of every frame. The common case
    // of each (optimised output, no resize waiting, a cell on the screen and in the shadow,
    // written over what the screen shows) is done without a call or a stack frame; anything
    // else falls through to the general path.
    bool quickMove(std::int32_t c, std::int32_t r) {
        if (literal() || terminal.resized != 0 || !onScreen(c, r)) return false;
        literalCursorFollows = true;
        column = c;
        row = r;
        return true;
    }

    bool quickPut(char ch) {
        if (literal() || terminal.resized != 0 || ch < 0x20 || ch > 0x7e) return false;
        // The grid never reaches past the screen or the shadowed area.
        if (column >= grid.width || row >= grid.height || !onScreen(column, row)) return false;
        CellPair& pair = grid.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(grid.width) +
                                    static_cast<std::size_t>(column)];
        const Cell cell{ch, static_cast<std::int16_t>(attribute)};
        if (pair.back.attribute != unknownCell) {
            pair.back = cell;
        } else if (!(pair.front == cell)) {
            return false;
        }
        literalCursorFollows = true;
        ++column;
        return true;
    }

    [[gnu::noinline]] void generalMove(std::int32_t c, std::int32_t r) {
        noticeResize();
        if (!onScreen(c, r)) {
            // Sent as made, such a move would be refused: the cursor stays where it was.
            settleLiteralCursor();
        } else if (literal()) {
            emitMove(c, r);
        } else {
            literalCursorFollows = true;
        }
        column = c;
        row = r;
    }

    [[gnu::noinline]] void generalPut(char ch) {
        noticeResize();
        const std::int32_t c = column;
        const std::int32_t r = row;
        // Past the 16-bit range every later write of the row is off the screen anyway.
        if (c <= maxCell) column = c + 1;
        if (!onScreen(c, r)) return;
        if (ch < 0x20 || ch > 0x7e) ch = '?';
        if (literal()) {
            putLiteral(c, r, ch);
        } else {
            putOptimised(c, r, ch);
        }
    }

    // A cursor asked for off the screen is only remembered while drawing, since a write there
    // is skipped. At the end of a frame it is sent, brought onto the screen as a terminal
    // clamps a move past its edge; otherwise the shell's prompt after the run would land
    // behind the last character of the scene instead of on the bottom row.
    void clampOffScreenCursor(TerminalCursor& cursor) const {
        if (onScreen(column, row)) return;
        const std::int32_t lastColumn = columns > 0 ? columns - 1 : maxCell;
        const std::int32_t lastRow = rows > 0 ? rows - 1 : maxCell;
        cursor.moved(std::clamp(column, 0, lastColumn), std::clamp(row, 0, lastRow));
    }

    // Sends the frame's changed cells, row by row, and leaves the terminal's cursor and colour
    // where the literal sequence of calls would have left them.
    void settle() {
        if (literal()) {
            TerminalCursor wanted;
            clampOffScreenCursor(wanted);
            if (wanted.known && !shown.readyAt(wanted.column, wanted.row)) {
                emitMove(wanted.column, wanted.row);
            }
            return;
        }
        collectChanges();
        const auto firstColoured = std::find_if(changes.begin(), changes.end(),
                                                [](const Change& change) { return change.coloured; });
        // Cells written before the first setAttribute go first, while the terminal still has
        // its own colours, which no SGR could bring back.
        paint(changes.begin(), firstColoured);
        // In the order made, so those in the terminal's colours still come first.
        paintFar();
        paint(firstColoured, changes.end());
        if (attribute != shownAttribute) emitAttribute(attribute, false);
        settleLiteralCursor();
        clampOffScreenCursor(literalCursor);
        if (literalCursor.known && !shown.standsAt(literalCursor)) {
            emitMove(literalCursor.column, literalCursor.row);
        }
    }

    void send() {
        if (failed) {
            frame.clear();
            return;
        }
        if (frame.empty()) {
            // A still scene writes nothing, so a pipe's reader going away would show only at the
            // next change; ask the pipe instead.
            if (outputIsPipe) {
                pollfd end{options.outFd, 0, 0};
                if (poll(&end, 1, 0) > 0 && (end.revents & POLLERR) != 0) failed = true;
            }
            return;
        }
        if (holdsTerminal && !frame.empty()) terminal.outputStarted = 1;
        std::string_view rest = frame;
        while (!rest.empty()) {
            const ssize_t n = ::write(options.outFd, rest.data(), rest.size());
            if (n > 0) {
                written += static_cast<std::uint64_t>(n);
                rest.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd ready{options.outFd, POLLOUT, 0};
                poll(&ready, 1, -1);
            } else {
                // EPIPE and the like do not heal: drop this and all later output.
                failed = true;
                break;
            }
        }
        frame.clear();
    }
};

Console::Console() : Console(Options{}) {}

Console::Console(const Options& options) : impl(std::make_unique<Impl>()) {
    impl->options = options;
    if (options.takeOverTerminal) {
        impl->holdsTerminal = takeOverTerminal(options.inFd, options.outFd);
    }
    impl->readSize();
    struct stat output {};
    impl->outputIsPipe = fstat(options.outFd, &output) == 0 && S_ISFIFO(output.st_mode);
}

Console::~Console() {
    impl->noticeResize();
    impl->settle();
    if (impl->started) impl->frame += restoreSequence;
    impl->send();
    if (impl->holdsTerminal) releaseTerminal();
}

void Console::setCursor(std::int16_t column, std::int16_t row) {
    Impl& self = *impl;
    if (!self.quickMove(column, row)) self.generalMove(column, row);
}

void Console::setAttribute(std::uint16_t attribute) {
    impl->attribute = attribute & 0xFF;
    if (impl->literal()) impl->emitAttribute(impl->attribute, true);
}

void Console::write(char c) {
    Impl& self = *impl;
    if (!self.quickPut(c)) self.generalPut(c);
}

void Console::flush() {
    impl->noticeResize();
    impl->settle();
    impl->send();
}

char Console::pollKey() {
    Impl& self = *impl;
    if (self.inputEnded || self.options.inFd < 0) return 0;
    pollfd waiting{self.options.inFd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&waiting, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return 0;
    if ((waiting.revents & POLLNVAL) != 0) {
        self.inputEnded = true;
        return 0;
    }
    char key = 0;
    ssize_t n = 0;
    do {
        n = ::read(self.options.inFd, &key, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return key;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) self.inputEnded = true;
    return 0;
}

bool Console::outputFailed() const { return impl->failed; }

std::uint64_t Console::bytesWritten() const { return impl->written; }

}  // namespace roadsim
