#include "console/cell_buffer.hpp"

#include <algorithm>

namespace roadsim {
namespace {

// The shadow keeps cells up to here. A file has no screen size, and marks moving far away
// would otherwise grow the grids towards 32767 x 32767 cells; a cell beyond is sent every
// time it is written, as a literal console would.
constexpr std::int32_t shadowedCells = 2048;
static_assert(shadowedCells <= 1 << 15, "a change's order holds its row and its column in 15 bits each");

bool shadowed(std::int32_t column, std::int32_t row) {
    // A negative index wraps to a large unsigned one.
    return static_cast<std::uint32_t>(column) < shadowedCells &&
           static_cast<std::uint32_t>(row) < shadowedCells;
}

}  // namespace

void CellBuffer::setSize(std::int32_t columns, std::int32_t rows) {
    width = columns;
    height = rows;
    const auto limit = [](std::int32_t size) {
        return static_cast<std::uint32_t>(size > 0 && size <= maxCell ? size : maxCell + 1);
    };
    columnLimit = limit(columns);
    rowLimit = limit(rows);
}

void CellBuffer::CellGrid::grow(std::int32_t column, std::int32_t row) {
    // Doubling keeps the copies few while marks spread out.
    const auto larger = [](std::int32_t now, std::int32_t needed) {
        return now > needed ? now : std::min(std::max(needed + 1, now * 2), shadowedCells);
    };
    const std::int32_t newWidth = larger(width, column);
    const std::int32_t newHeight = larger(height, row);
    std::vector<CellPair> grown(static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight));
    for (std::int32_t r = 0; r < height; ++r) {
        const auto from = cells.begin() + static_cast<std::ptrdiff_t>(r) * width;
        std::copy(from, from + width, grown.begin() + static_cast<std::ptrdiff_t>(r) * newWidth);
    }
    cells = std::move(grown);
    width = newWidth;
    height = newHeight;
}

void CellBuffer::record(Place at, char ch) {
    const bool visible = onScreen(at.column, at.row);
    // A write off the screen is skipped by the terminal and leaves its cursor where it was.
    if (visible) literalCursorFollows = true;
    if (!shadowed(at.column, at.row)) {
        if (visible) farCells.push_back({at.column, at.row, ch, attribute});
        return;
    }
    CellPair& pair = grid.at(at.column, at.row);
    const Cell cell{ch, static_cast<std::int16_t>(attribute)};
    if (pair.back.attribute == unknownCell) {
        // Most of a frame is written over what the screen already shows; only a cell that
        // differs at some point is kept to be looked at again when the frame ends.
        if (pair.front == cell) return;
        touched.push_back(touchedCell(at.column, at.row));
    }
    pair.back = cell;
}

// Where a literal console's cursor stands follows from the calls' cursor while the calls stay
// on the screen; it is worked out only when they leave it, and at the frame's end.
void CellBuffer::settleLiteralCursor() {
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

// A cursor asked for off the screen is only remembered while drawing, since a write there is
// skipped. At the end of a frame it is sent, brought onto the screen as a terminal clamps a
// move past its edge; otherwise the shell's prompt after the run would land behind the last
// character of the scene instead of on the bottom row.
Frame::Cursor CellBuffer::clamped(std::int32_t c, std::int32_t r) const {
    const std::int32_t lastColumn = width > 0 ? width - 1 : maxCell;
    const std::int32_t lastRow = height > 0 ? height - 1 : maxCell;
    Frame::Cursor cursor;
    cursor.moved(std::clamp(c, 0, lastColumn), std::clamp(r, 0, lastRow));
    return cursor;
}

Frame::Cursor CellBuffer::clampedCursor() const {
    return onScreen(column, row) ? Frame::Cursor{} : clamped(column, row);
}

// Only the cells that differ from the screen are sorted: in a steady frame they are few out of
// the many written.
void CellBuffer::collectChanges() {
    changes.clear();
    for (const std::uint32_t at : touched) {
        const Place place{static_cast<std::int32_t>(at & 0xFFFF), static_cast<std::int32_t>(at >> 16)};
        CellPair& pair = grid.at(place.column, place.row);
        const Cell cell = pair.back;
        pair.back = Cell{};
        if (pair.front == cell) continue;
        pair.front = cell;
        // Off the screen (perhaps only since a resize during the frame) it is kept, not painted.
        if (!onScreen(place.column, place.row)) continue;
        changes.emplace_back(cell.attribute != Frame::terminalColours, place.row, place.column, cell);
    }
    touched.clear();
    if (repaintPending) collectEveryCell();
    std::sort(changes.begin(), changes.end());
}

// After a clear: every cell drawn so far that is on the screen, once the frame's own writes
// are in the front.
void CellBuffer::collectEveryCell() {
    repaintPending = false;
    changes.clear();
    const auto lastRow = static_cast<std::int32_t>(std::min(static_cast<std::uint32_t>(grid.height), rowLimit));
    const auto lastColumn =
        static_cast<std::int32_t>(std::min(static_cast<std::uint32_t>(grid.width), columnLimit));
    for (std::int32_t r = 0; r < lastRow; ++r) {
        for (std::int32_t c = 0; c < lastColumn; ++c) {
            const Cell cell = grid.cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(grid.width) +
                                         static_cast<std::size_t>(c)]
                                  .front;
            if (cell.attribute == unknownCell) continue;
            changes.emplace_back(cell.attribute != Frame::terminalColours, r, c, cell);
        }
    }
}

void CellBuffer::addToRun(std::int32_t r, std::int32_t c, std::int32_t a, char ch) {
    frame.text.push_back(ch);
    const char* at = frame.text.data() + frame.text.size() - 1;
    if (!frame.runs.empty()) {
        Frame::Run& last = frame.runs.back();
        if (last.row == r && last.attribute == a &&
            last.column + static_cast<std::int32_t>(last.text.size()) == c) {
            last.text = {last.text.data(), last.text.size() + 1};
            return;
        }
    }
    frame.runs.push_back({r, c, a, {at, 1}});
}

const Frame& CellBuffer::diff() {
    frame.clearFirst = repaintPending;
    collectChanges();
    frame.runs.clear();
    frame.text.clear();
    // Runs point into the text: room for every cell first, so that it never moves.
    frame.text.reserve(changes.size() + farCells.size());
    const auto firstColoured =
        std::find_if(changes.begin(), changes.end(), [](const Change& change) { return change.coloured(); });
    // Cells written before the first setAttribute go first, while the terminal still has its
    // own colours, which no attribute could bring back.
    for (auto change = changes.begin(); change != firstColoured; ++change) {
        addToRun(change->row(), change->column(), change->cell.attribute, change->cell.c);
    }
    // In the order made, so those in the terminal's colours still come first.
    for (const FarCell& cell : farCells) {
        if (onScreen(cell.column, cell.row)) addToRun(cell.row, cell.column, cell.attribute, cell.c);
    }
    farCells.clear();
    for (auto change = firstColoured; change != changes.end(); ++change) {
        addToRun(change->row(), change->column(), change->cell.attribute, change->cell.c);
    }
    frame.attribute = attribute;
    settleLiteralCursor();
    const Frame::Cursor clamped = clampedCursor();
    if (clamped.known) literalCursor = clamped;
    frame.cursor = literalCursor;
    return frame;
}

}  // namespace roadsim
