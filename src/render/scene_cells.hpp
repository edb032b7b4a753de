#pragma once
// Where the scene lands on the screen: the cell of a world coordinate, the key of the cell a mark
// takes (no lane outline is drawn over it), and a lane's outline.

#include <cstdint>
#include <optional>

#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vector2.hpp"

namespace roadsim {

// The cell index of a world coordinate, halves away from zero; empty outside 16 bits or NaN.
inline std::optional<std::int16_t> toCell(double v) {
    // Halves away from zero as std::round does, without a library call per cell: the
    // difference between v and its whole part is exact.
    if (!(v > -32769.0 && v < 32768.0)) return std::nullopt;
    std::int32_t cell = static_cast<std::int32_t>(v);
    const double fraction = v - cell;
    if (fraction >= 0.5) {
        ++cell;
    } else if (fraction <= -0.5) {
        --cell;
    }
    if (cell < INT16_MIN || cell > INT16_MAX) return std::nullopt;
    return static_cast<std::int16_t>(cell);
}

// One coordinate's cell: `key` for the taken-cell bookkeeping, `screen` where it is drawn.
struct Place {
    std::optional<std::int16_t> key;
    std::optional<std::int16_t> screen;
};
inline Place place(double v) { return {toCell(v), toCell(v + 1)}; }

// Row in the high half, column in the low, so that the keys of one row sort together; empty when
// either is out of range.
inline std::optional<std::uint32_t> cellKey(std::optional<std::int16_t> column,
                                            std::optional<std::int16_t> row) {
    if (!column || !row) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(*row)) << 16 |
           static_cast<std::uint16_t>(*column);
}
// The key of the cell a mark standing at `location` takes.
inline std::optional<std::uint32_t> markKey(const Vector2& location) {
    return cellKey(toCell(location.x), toCell(location.y));
}

// Where a sign stands; empty for a sign that names no lane, which has nowhere to stand.
std::optional<Vector2> signLocation(const Road& road, const TrafficSign& sign);

// A lane's outline as a frame draws it: first the edges along x, a '-' in rows `top` and
// `bottom` for x from `firstX` by steps of 1 while x <= `lastX`; then the edges along y, a '|'
// in columns `left` and `right` for y from `firstY` by steps of 1 while y < `endY`.
struct Outline {
    explicit Outline(const Lane& lane);

    Place top;
    Place bottom;
    Place left;
    Place right;
    double firstX;
    double lastX;
    double firstY;
    double endY;
};

}  // namespace roadsim
