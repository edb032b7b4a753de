#pragma once
// The still parts of a scene (signs and lane outlines) as the cells a whole frame writes for
// them, found by the cell they are drawn in or by the key of a mark that keeps an outline cell
// from being drawn. An edge is kept as one run of cells, so that a road of any size costs as
// many entries as it has edges.

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "world/road.hpp"

namespace roadsim {

class StillCells {
public:
    // Where a cell comes in a whole frame: the signs first, in their order (lane -1); then lane
    // by lane the edges along x (phase 0), then those along y (phase 1), step by step along the
    // edge, the top or left side before the bottom or right one.
    struct Order {
        std::int32_t lane;
        std::int32_t phase;
        double step;
        std::int32_t side;
        bool operator<(const Order& other) const {
            return std::tie(lane, phase, step, side) < std::tie(other.lane, other.phase, other.step, other.side);
        }
        bool operator==(const Order&) const = default;
    };
    struct Cell {
        std::int16_t column;  // on the screen: 1 or more
        std::int16_t row;
        char c;
        bool sign;
        Order order;
    };

    // Every cell a frame may draw for this road. An outline cell whose key a sign takes is left
    // out: no frame draws it.
    void build(const Road& road);

    // Appends the cells drawn in this cell, in drawing order.
    void drawnAt(std::int16_t column, std::int16_t row, std::vector<Cell>& out) const {
        if (mayHold(column, row)) lookUpDrawnAt(column, row, out);
    }
    // Appends the outline cells that a mark taking this key keeps from being drawn.
    void hiddenBy(std::int16_t column, std::int16_t row, std::vector<Cell>& out) const {
        if (mayHold(column, row)) lookUpHiddenBy(column, row, out);
    }
    // The outline cell a whole frame draws last while the cells of the sorted `hidden` are
    // hidden; empty when it draws none.
    std::optional<Cell> lastOutline(std::span<const Order> hidden) const;
    // The sign a whole frame draws last; empty when none is on the screen.
    const std::optional<Cell>& lastSign() const { return finalSign; }

private:
    // Cells side by side along one edge. Along a row the cell `column + i` has the key column
    // `column + i - 1` and the key row `fixedKey`; down a column likewise with rows and columns
    // swapped.
    struct Run {
        std::int16_t column;
        std::int16_t row;
        std::int32_t length;
        bool alongRow;
        char c;
        std::int16_t fixedKey;
        Order first;

        // Where the run starts along its edge.
        std::int32_t along() const { return alongRow ? column : row; }
    };
    // Items (runs or signs) filed under one coordinate, in the order given, with where each
    // coordinate's items start, so that a look-up is two reads.
    class Filing {
    public:
        void file(std::vector<std::pair<std::int16_t, std::uint32_t>> entries);
        std::span<const std::uint32_t> under(std::int16_t coordinate) const {
            const std::int32_t at = coordinate - lowest;
            if (at < 0 || at + 1 >= static_cast<std::int32_t>(starts.size())) return {};
            const std::uint32_t begin = starts[static_cast<std::size_t>(at)];
            return {items.data() + begin, starts[static_cast<std::size_t>(at) + 1] - begin};
        }

    private:
        std::vector<std::uint32_t> items;
        std::vector<std::uint32_t> starts;
        std::int32_t lowest = 0;
    };

    // False when no still cell is drawn in this cell and no key of one is this cell: most
    // marks stand in such cells, and one read says so.
    bool mayHold(std::int32_t column, std::int32_t row) const {
        if (static_cast<std::uint32_t>(column) >= heldColumns || static_cast<std::uint32_t>(row) >= heldRows) {
            return true;
        }
        const std::size_t bit = static_cast<std::size_t>(row) * heldColumns + static_cast<std::size_t>(column);
        return (held[bit / 64] >> (bit % 64) & 1) != 0;
    }
    void holdAll();
    void hold(std::int32_t column, std::int32_t row, std::int32_t count, bool alongRow);
    void lookUpDrawnAt(std::int16_t column, std::int16_t row, std::vector<Cell>& out) const;
    void lookUpHiddenBy(std::int16_t column, std::int16_t row, std::vector<Cell>& out) const;
    Cell cellOf(const Run& run, std::int32_t i) const;
    bool keyTakenBySign(const Run& run, std::int32_t i) const;
    void addCells(const Filing& filing, std::int16_t along, std::int16_t across, bool byKey,
                  std::vector<Cell>& out) const;

    std::vector<Cell> signs;  // in drawing order
    Filing signsByRow;
    std::optional<Cell> finalSign;
    std::vector<std::uint32_t> signKeys;  // sorted
    std::vector<Run> runs;                // in drawing order
    Filing byRow;                         // runs along a row, by row
    Filing byColumn;                      // runs down a column, by column
    Filing byKeyRow;                      // runs along a row, by their key row
    Filing byKeyColumn;                   // runs down a column, by their key column
    // A bit for each cell of the first heldColumns x heldRows that mayHold() does not rule out;
    // past them every cell is looked up.
    std::vector<std::uint64_t> held;
    std::uint32_t heldColumns = 0;
    std::uint32_t heldRows = 0;
};

}  // namespace roadsim
