#pragma once
// A terminal screen held in memory: a grid of cells (character and attribute), a cursor and a
// size, with keys typed in by its owner. A Console paints its frames into it cell by cell.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "console/frame.hpp"
#include "console/terminal.hpp"

namespace roadsim {

class MemoryTerminal final : public Terminal {
public:
    struct Cell {
        char character = ' ';
        // Windows-style, or Frame::terminalColours where nothing has coloured the cell.
        std::int32_t attribute = Frame::terminalColours;
        bool operator==(const Cell&) const = default;
    };

    // A blank screen, as a freshly cleared terminal; the cursor in the corner.
    MemoryTerminal(std::int32_t columns, std::int32_t rows);

    Size size() override { return {columns, rows}; }
    Events takeEvents() override { return {}; }
    // Frames arrive as runs of cells through paint(). The VT bytes that a literal console sends
    // through write() are counted, not interpreted: the screen shows optimised output only.
    bool takesVt() const override { return false; }
    std::uint64_t write(std::string_view bytes) override { return bytes.size(); }
    void paint(const Frame& frame) override;
    bool outputFailed() const override { return false; }
    // Nothing outside the program can end a run drawn here.
    void prepareEnding(const Ending&) override {}
    char pollKey() override;

    // Keys for pollKey, taken one a poll in this order.
    void type(std::string_view keys) { typed.insert(typed.end(), keys.begin(), keys.end()); }

    std::int32_t getColumns() const { return columns; }
    std::int32_t getRows() const { return rows; }
    const Cell& cell(std::int32_t column, std::int32_t row) const;
    // One row's characters.
    std::string rowText(std::int32_t row) const;
    // Every row, each followed by a new line.
    std::string text() const;
    // Where the cursor and the current attribute stand after the last frame.
    Frame::Cursor cursor() const { return at; }
    std::int32_t attribute() const { return current; }

private:
    std::int32_t columns;
    std::int32_t rows;
    std::vector<Cell> cells;
    Frame::Cursor at;
    std::int32_t current = Frame::terminalColours;
    std::deque<char> typed;
};

}  // namespace roadsim
