/*
 * Applies frames to a row-major grid that carries over from one frame to the next, since a run
 * overwrites only its own cells, and reads it back by cell, row or whole screen.
 */
#include "console/memory_terminal.hpp"

#include <algorithm>
#include <cstddef>

namespace roadsim {

// Negative sizes become 0. `this->` picks the clamped members, not the parameters; they are
// declared before `cells`, so they are set first.
MemoryTerminal::MemoryTerminal(std::int32_t columns, std::int32_t rows)
    : columns(std::max<std::int32_t>(columns, 0)),
      rows(std::max<std::int32_t>(rows, 0)),
      cells(static_cast<std::size_t>(this->columns) * static_cast<std::size_t>(this->rows)) {
    at.moved(0, 0);
}

void MemoryTerminal::paint(const Frame& frame) {
    if (frame.clearFirst) std::fill(cells.begin(), cells.end(), Cell{});
    for (const Frame::Run& run : frame.runs) {
        // The console sends only cells on the screen.
        auto first = cells.begin() + static_cast<std::ptrdiff_t>(run.row) * columns + run.column;
        for (const char c : run.text) *first++ = {c, run.attribute};
        // Lasts only when the frame's cursor is unknown: 3 characters from column 5 leave it at 8.
        at.moved(run.column + static_cast<std::int32_t>(run.text.size()), run.row);
    }
    if (frame.cursor.known) at.moved(frame.cursor.column, frame.cursor.row);
    current = frame.attribute;
}

char MemoryTerminal::pollKey() {
    if (typed.empty()) return 0;
    const char key = typed.front();
    typed.pop_front();
    return key;
}

// Unchecked, so the caller must stay on the grid. With 80 columns, column 5 of row 2 is cell 165.
const MemoryTerminal::Cell& MemoryTerminal::cell(std::int32_t column, std::int32_t row) const {
    return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(column)];
}

std::string MemoryTerminal::rowText(std::int32_t row) const {
    std::string text(static_cast<std::size_t>(columns), ' ');
    for (std::int32_t column = 0; column < columns; ++column) {
        text[static_cast<std::size_t>(column)] = cell(column, row).character;
    }
    return text;
}

std::string MemoryTerminal::text() const {
    std::string all;
    // The extra column is for each row's new line.
    all.reserve(static_cast<std::size_t>(columns + 1) * static_cast<std::size_t>(rows));
    for (std::int32_t row = 0; row < rows; ++row) {
        all += rowText(row);
        all += '\n';
    }
    return all;
}

}  // namespace roadsim
