#pragma once
// The terminal as the front end sees it: cursor, colour, one character at a time, key poll.

#include <atomic>
#include <cstdint>
#include <memory>

#include "console/cell_buffer.hpp"

namespace roadsim {

class Terminal;

class Console {
public:
    // Optimised drops every write, move and colour change that would not change the screen;
    // Literal sends every call as it is made (for comparisons and measurements only).
    enum class Output { Optimised, Literal };

    struct Options {
        int outFd = 1;
        int inFd = 0;
        Output output = Output::Optimised;
        // Put a terminal input into non-canonical no-echo mode and restore terminal state on
        // signals and std::terminate. Tests that drive a console over pipes turn this off.
        bool takeOverTerminal = true;
        // A fixed screen size (tests); 0 takes the size of the output terminal, and no limit
        // when the output is not a terminal. Cells outside the screen are never written.
        int columns = 0;
        int rows = 0;
        // Where the cursor is left when a signal ends the run, clamped onto the screen as a
        // move past its edge is: the cell a normal end moves it to. Negative: where it stands.
        int endColumn = -1;
        int endRow = -1;
        // A Windows console is drawn through its API even where it interprets VT (tests).
        bool consoleApi = false;
        // The first frame clears the screen before it paints (optimised output only), for a
        // front end that starts on a screen that others wrote, such as an interpreter's.
        bool clearFirst = false;
    };

    // On the platform's terminal, opened from the options' descriptors, takeOverTerminal and
    // consoleApi.
    Console();
    explicit Console(const Options& options);
    // On the given terminal; only the options' output, size and end cell are used.
    Console(std::unique_ptr<Terminal> terminal, const Options& options);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Zero-based column and row; the next written character lands there. The cursor starts at
    // (0, 0); a position off the screen is only remembered.
    void setCursor(std::int16_t column, std::int16_t row) {
        // A frame makes a move and a write for every cell it draws: the common case of each is
        // done here, inline, and the rest out of line.
        if (!quickPathOpen() || !cells->quickMove(column, row)) moveSlowly(column, row);
    }
    // Windows-style attribute: bits 0-3 foreground (blue 1, green 2, red 4, intensity 8),
    // bits 4-7 the same for the background; the higher bits are ignored. Until the first call
    // the terminal's own colours are used.
    void setAttribute(std::uint16_t attribute);
    // Writes one character at the cursor and moves the cursor one column right. A byte outside
    // printable ASCII shows as '?', since every write has to fill exactly one cell.
    void write(char c) {
        if (!quickPathOpen() || !cells->quickWrite(c)) writeSlowly(c);
    }
    // End of frame: everything written so far reaches the terminal, and the terminal's cursor
    // and colour are those the calls left. After the terminal was resized (or the run resumed
    // from a stop) the screen is cleared first and shows what the calls have drawn so far, as
    // it would had the whole run been drawn on a screen of its new size. The destructor
    // flushes too.
    void flush();
    // The next waiting input byte, or 0 when there is none. Never waits.
    char pollKey();
    // True once the output has failed for good (for example the reader of a pipe went away).
    bool outputFailed() const;
    // Why, as an errno value; 0 when the terminal cannot say.
    int outputError() const;
    // Bytes handed to the output so far.
    std::uint64_t bytesWritten() const;
    // How often the screen has been cleared to be painted again (after a resize, or a resume
    // from a stop), one waiting to be noticed included. A front end that leaves unchanged cells
    // alone draws everything again after a clear: the console keeps only so many cells.
    std::uint64_t clears();

private:
    struct Impl;

    // Relaxed: an event seen here is taken through the terminal, which orders what goes with it.
    bool quickPathOpen() const { return quickPathClosed->load(std::memory_order_relaxed) == 0; }
    void moveSlowly(std::int16_t column, std::int16_t row);
    void writeSlowly(char c);

    std::unique_ptr<Impl> impl;
    // The cell buffer inside impl, for the inline calls.
    CellBuffer* cells;
    // Nonzero closes the quick paths: the terminal's event flag, or for literal output a flag
    // that is always set.
    const std::atomic<int>* quickPathClosed;
};

}  // namespace roadsim
