#pragma once
// The still parts of a scene (signs and lane outlines) as the cells a whole frame writes for
// them, in its order, found by the cell they are drawn in or by the key of a mark that keeps an
// outline cell from being drawn.

#include <cstdint>
#include <span>
#include <vector>

#include "world/road.hpp"

namespace roadsim {

class StillCells {
public:
    struct Cell {
        std::int16_t column;  // on the screen: 1 or more
        std::int16_t row;
        char c;
        bool sign;
    };

    // Every cell a frame may draw for this road. An outline cell whose key a sign takes is left
    // out: no frame draws it.
    void build(const Road& road);

    // In drawing order: the signs, then the outlines lane by lane.
    const std::vector<Cell>& cells() const { return all; }
    // Positions in cells() of those drawn in this cell, in drawing order.
    std::span<const std::uint32_t> drawnAt(std::int16_t column, std::int16_t row) const {
        return byScreen.find(column, row);
    }
    // Positions in cells() of the outline cells that a mark taking this key keeps from being
    // drawn.
    std::span<const std::uint32_t> hiddenBy(std::int16_t column, std::int16_t row) const {
        return byKey.find(column, row);
    }

private:
    // Positions found by a (column, row) pair: sorted row by row, with where each row starts,
    // so that a look-up is a short search within one row.
    class Index {
    public:
        struct Entry {
            std::int16_t column;
            std::int16_t row;
            std::uint32_t position;
        };
        void build(std::vector<Entry>& entries);
        std::span<const std::uint32_t> find(std::int16_t column, std::int16_t row) const;

    private:
        std::vector<std::uint32_t> keys;  // row and column, ordered as signed pairs
        std::vector<std::uint32_t> positions;
        std::vector<std::uint32_t> rowStarts;  // from firstRow, one past the last row too
        std::int32_t firstRow = 0;
    };

    std::vector<Cell> all;
    Index byScreen;
    Index byKey;
};

}  // namespace roadsim
