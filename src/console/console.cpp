// The Console's calls, gathered into frames: the cell buffer keeps what they draw, and at the
// end of a frame its diff goes to the terminal, as VT bytes or as runs.

#include "console/console.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "console/cell_buffer.hpp"
#include "console/terminal.hpp"
#include "console/vt_encoder.hpp"

// The rare paths stay out of line, so that the per-cell calls need no stack frame of their own.
#if defined(_MSC_VER)
#define ROADSIM_OUT_OF_LINE __declspec(noinline)
#elif defined(__GNUC__)
#define ROADSIM_OUT_OF_LINE __attribute__((noinline))
#else
#define ROADSIM_OUT_OF_LINE
#endif

namespace roadsim {

struct Console::Impl {
    Options options;
    std::unique_ptr<Terminal> terminal;
    bool optimised = true;
    bool failed = false;
    std::uint64_t written = 0;
    std::uint64_t cleared = 0;

    // Optimised output: what the calls drew, sent at the frame's end where it differs from
    // the screen. Literal output goes straight to the encoder, call by call.
    CellBuffer cells;
    VtEncoder encoder;
    static inline const std::atomic<int> alwaysSet{1};

    void readSize() {
        const Terminal::Size size = terminal->size();
        const std::int32_t columns = options.columns > 0 ? options.columns : size.columns;
        cells.setSize(columns, options.rows > 0 ? options.rows : size.rows);
        encoder.setColumns(columns);
    }

    void noticeEvents() {
        if (terminal->eventsPending()) takeEvents();
    }

    ROADSIM_OUT_OF_LINE void takeEvents();

    void prepareEnding() {
        Frame::Cursor cursor;
        if (options.endColumn >= 0 && options.endRow >= 0) {
            cursor = cells.clamped(options.endColumn, options.endRow);
        }
        const std::string bytes = VtEncoder::ending(cursor);
        terminal->prepareEnding({bytes, cursor});
    }

    ROADSIM_OUT_OF_LINE void move(std::int32_t c, std::int32_t r);
    ROADSIM_OUT_OF_LINE void write(char ch);

    // Sends the frame's changed cells and leaves the terminal's cursor and colour where the
    // literal sequence of calls would have left them.
    void settle() {
        if (!optimised) {
            encoder.moveUnlessReady(cells.clampedCursor());
        } else if (terminal->takesVt()) {
            encoder.paint(cells.diff());
        } else {
            terminal->paint(cells.diff());
        }
    }

    void send() {
        std::string& bytes = encoder.bytes();
        if (!failed) {
            written += terminal->write(bytes);
            failed = terminal->outputFailed();
        }
        bytes.clear();
    }
};

void Console::Impl::takeEvents() {
    const Terminal::Events events = terminal->takeEvents();
    if (!events.resized) return;
    ++cleared;
    readSize();
    prepareEnding();
    encoder.forgetCursor();
    if (events.resumed) encoder.forgetColours();
    // The terminal may have reflowed what it showed, and a shell may have written over it:
    // clear and paint everything at the frame's end. A literal console has nothing to
    // paint again.
    if (optimised) cells.repaintAll();
}

void Console::Impl::move(std::int32_t c, std::int32_t r) {
    noticeEvents();
    cells.move(c, r);
    if (!optimised && cells.onScreen(c, r)) encoder.move(c, r);
}

void Console::Impl::write(char ch) {
    noticeEvents();
    const CellBuffer::Place at = cells.advance();
    // Every write has to fill exactly one cell.
    if (ch < 0x20 || ch > 0x7e) ch = '?';
    if (optimised) {
        cells.record(at, ch);
    } else if (cells.onScreen(at.column, at.row)) {
        encoder.put(at.column, at.row, ch);
    }
}

Console::Console() : Console(Options{}) {}

namespace {

TerminalOptions platformTerminal(const Console::Options& options) {
    TerminalOptions terminal;
    terminal.inFd = options.inFd;
    terminal.outFd = options.outFd;
    terminal.takeOver = options.takeOverTerminal;
    terminal.vt = !options.consoleApi;
    return terminal;
}

}  // namespace

Console::Console(const Options& options) : Console(openTerminal(platformTerminal(options)), options) {}

Console::Console(std::unique_ptr<Terminal> terminal, const Options& options)
    : impl(std::make_unique<Impl>()), cells(&impl->cells), quickPathClosed(&Impl::alwaysSet) {
    impl->options = options;
    impl->optimised = options.output == Output::Optimised;
    impl->terminal = std::move(terminal);
    if (impl->optimised) quickPathClosed = &impl->terminal->eventFlag();
    impl->readSize();
    impl->prepareEnding();
    if (options.clearFirst && impl->optimised) impl->cells.repaintAll();
}

Console::~Console() {
    impl->noticeEvents();
    impl->settle();
    impl->encoder.end();
    impl->send();
}

void Console::moveSlowly(std::int16_t column, std::int16_t row) { impl->move(column, row); }

void Console::setAttribute(std::uint16_t attribute) {
    impl->cells.setAttribute(attribute & 0xFF);
    if (!impl->optimised) impl->encoder.attribute(attribute & 0xFF, true);
}

void Console::writeSlowly(char c) { impl->write(c); }

void Console::flush() {
    impl->noticeEvents();
    impl->settle();
    impl->send();
}

char Console::pollKey() { return impl->terminal->pollKey(); }

bool Console::outputFailed() const { return impl->failed; }

int Console::outputError() const { return impl->terminal->outputError(); }

std::uint64_t Console::bytesWritten() const { return impl->written; }

std::uint64_t Console::clears() {
    impl->noticeEvents();
    return impl->cleared;
}

}  // namespace roadsim
