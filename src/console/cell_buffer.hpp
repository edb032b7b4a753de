#pragma once
// The screen as the console's calls draw it: what the terminal shows (front), what this frame
// has written (back), and their diff as runs to paint. Knows nothing of how a run reaches the
// screen.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/frame.hpp"

namespace roadsim {

class CellBuffer {
public:
    static constexpr std::int32_t maxCell = INT16_MAX;

    struct Place {
        std::int32_t column;
        std::int32_t row;
    };

    // The screen's size; 0 means no limit (the output is not a terminal). A cell off the
    // screen or past the 16-bit range is never painted.
    void setSize(std::int32_t columns, std::int32_t rows);
    std::int32_t columns() const { return width; }
    std::int32_t rows() const { return height; }
    bool onScreen(std::int32_t c, std::int32_t r) const {
        // A negative index wraps to a large unsigned one.
        return static_cast<std::uint32_t>(c) < columnLimit && static_cast<std::uint32_t>(r) < rowLimit;
    }
    // The screen will be cleared before the next frame's runs: that frame paints every cell
    // the calls have drawn so far that is on the screen, so that the screen shows what it
    // would had the whole run been drawn on a screen of the new size.
    void repaintAll() { repaintPending = true; }

    void setAttribute(std::int32_t a) { attribute = a; }

    // The renderer makes a move and a write for every cell of every frame. The common case of
    // each (a cell on the screen and in the shadow, written over what the screen shows) is
    // done here inline; false leaves the call to move() or advance() and record().
    bool quickMove(std::int32_t c, std::int32_t r) {
        if (!onScreen(c, r)) return false;
        literalCursorFollows = true;
        column = c;
        row = r;
        return true;
    }
    bool quickWrite(char ch) {
        if (ch < 0x20 || ch > 0x7e) return false;
        // Off the screen a literal console's cursor would stay behind: the slow path settles it.
        if (column >= grid.width || row >= grid.height || !onScreen(column, row)) return false;
        CellPair& pair = grid.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(grid.width) +
                                    static_cast<std::size_t>(column)];
        const Cell cell{ch, static_cast<std::int16_t>(attribute)};
        if (pair.back.attribute != unknownCell) {
            pair.back = cell;
        } else if (!(pair.front == cell)) {
            touched.push_back(touchedCell(column, row));
            pair.back = cell;
        }
        literalCursorFollows = true;
        ++column;
        return true;
    }

    void move(std::int32_t c, std::int32_t r) {
        if (onScreen(c, r)) {
            literalCursorFollows = true;
        } else {
            // Sent as made, such a move would be refused: the cursor stays where it was.
            settleLiteralCursor();
        }
        column = c;
        row = r;
    }
    // Moves the calls' cursor one column right and returns the cell it stood on.
    Place advance() {
        const Place at{column, row};
        // Past the 16-bit range every later write of the row is off the screen anyway.
        if (column <= maxCell) ++column;
        return at;
    }
    // Keeps a printable character written at a cell, in the current attribute. A cell off the
    // screen is kept too (but never painted while off it), so that a larger screen later shows
    // it as the calls left it.
    void record(Place at, char ch);

    // A cell brought onto the screen as a terminal clamps a move past its edge.
    Frame::Cursor clamped(std::int32_t c, std::int32_t r) const;
    // The calls' cursor so clamped; unknown while it is on the screen.
    Frame::Cursor clampedCursor() const;

    // End of frame: the cells that differ from what the screen shows, as runs in the order to
    // paint them, and the cursor and attribute the calls left. The screen is then taken to
    // show them. Valid until the next call.
    const Frame& diff();

private:
    // Attribute of a cell whose content is not known (front) or not written this frame (back).
    static constexpr std::int16_t unknownCell = -2;

    struct Cell {
        char c = 0;
        std::int16_t attribute = unknownCell;
        bool operator==(const Cell&) const = default;
    };
    // What the terminal shows in a cell, and what this frame has written there: side by side,
    // since every write and every compare needs both.
    struct CellPair {
        Cell front;
        Cell back;
    };
    // One block of cells, grown on demand: with no screen size known only the area used takes
    // room.
    struct CellGrid {
        std::vector<CellPair> cells;
        std::int32_t width = 0;
        std::int32_t height = 0;

        CellPair& at(std::int32_t column, std::int32_t row) {
            if (column >= width || row >= height) grow(column, row);
            return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(column)];
        }
        void grow(std::int32_t column, std::int32_t row);
    };
    // A cell of the shadow that differs from the screen. Those in the terminal's own colours
    // sort first, then row by row: one number holds that order.
    struct Change {
        std::uint32_t order;
        Cell cell;

        Change(bool coloured, std::int32_t row, std::int32_t column, Cell cell)
            : order(static_cast<std::uint32_t>(coloured) << 31 | static_cast<std::uint32_t>(row) << 15 |
                    static_cast<std::uint32_t>(column)),
              cell(cell) {}
        bool coloured() const { return order >> 31 != 0; }
        std::int32_t row() const { return static_cast<std::int32_t>(order >> 15 & 0x7FFF); }
        std::int32_t column() const { return static_cast<std::int32_t>(order & 0x7FFF); }
        bool operator<(const Change& other) const { return order < other.order; }
    };
    // A write to a cell the shadow does not keep.
    struct FarCell {
        std::int32_t column;
        std::int32_t row;
        char c;
        std::int32_t attribute;
    };

    void settleLiteralCursor();
    void collectChanges();
    void collectEveryCell();
    void addToRun(std::int32_t r, std::int32_t c, std::int32_t a, char ch);

    std::int32_t width = 0;  // 0: no limit known
    std::int32_t height = 0;
    // One past the last column and row a cell may have: the screen's size or the cell range.
    std::uint32_t columnLimit = maxCell + 1;
    std::uint32_t rowLimit = maxCell + 1;

    // What the calls asked for.
    std::int32_t column = 0;
    std::int32_t row = 0;
    std::int32_t attribute = Frame::terminalColours;

    // A mark blanked and drawn again in one frame costs nothing: only where back and front
    // differ at the frame's end is anything painted.
    CellGrid grid;
    // Shadowed cells written this frame that differed from the screen when first written, as
    // row << 16 | column. One number, built from the two halves of the cursor: a load of both
    // at once right after the move that stored them would wait for the stores.
    static std::uint32_t touchedCell(std::int32_t c, std::int32_t r) {
        return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(c);
    }
    std::vector<std::uint32_t> touched;
    std::vector<Change> changes;
    // This frame's writes to cells the shadow does not keep, in the order made.
    std::vector<FarCell> farCells;
    bool repaintPending = false;
    // Where the terminal's cursor would stand had every call been sent as made; while
    // literalCursorFollows, it is where the calls' cursor stands.
    Frame::Cursor literalCursor;
    bool literalCursorFollows = false;

    Frame frame;
};

}  // namespace roadsim
