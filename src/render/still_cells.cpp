#include "render/still_cells.hpp"

#include <algorithm>
#include <optional>

#include "render/scene_cells.hpp"

namespace roadsim {

namespace {

// Sorts as (row, column) pairs of signed numbers do.
std::uint32_t packed(std::int16_t column, std::int16_t row) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(row) ^ 0x8000U) << 16 |
           (static_cast<std::uint16_t>(column) ^ 0x8000U);
}

bool onScreen(const std::optional<std::int16_t>& column, const std::optional<std::int16_t>& row) {
    return column && row && *column > 0 && *row > 0;
}

}  // namespace

void StillCells::Index::build(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const std::uint32_t ka = packed(a.column, a.row);
        const std::uint32_t kb = packed(b.column, b.row);
        return ka != kb ? ka < kb : a.position < b.position;
    });
    keys.clear();
    positions.clear();
    rowStarts.clear();
    for (const Entry& entry : entries) {
        keys.push_back(packed(entry.column, entry.row));
        positions.push_back(entry.position);
    }
    if (entries.empty()) return;
    firstRow = entries.front().row;
    const std::int32_t lastRow = entries.back().row;
    std::size_t at = 0;
    for (std::int32_t row = firstRow; row <= lastRow + 1; ++row) {
        while (at < entries.size() && entries[at].row < row) ++at;
        rowStarts.push_back(static_cast<std::uint32_t>(at));
    }
}

std::span<const std::uint32_t> StillCells::Index::find(std::int16_t column, std::int16_t row) const {
    const std::int32_t offset = row - firstRow;
    if (offset < 0 || offset + 1 >= static_cast<std::int32_t>(rowStarts.size())) return {};
    const auto rowBegin = keys.begin() + rowStarts[static_cast<std::size_t>(offset)];
    const auto rowEnd = keys.begin() + rowStarts[static_cast<std::size_t>(offset) + 1];
    const auto [begin, end] = std::equal_range(rowBegin, rowEnd, packed(column, row));
    return {positions.data() + (begin - keys.begin()), static_cast<std::size_t>(end - begin)};
}

void StillCells::build(const Road& road) {
    all.clear();
    std::vector<Index::Entry> screens;
    std::vector<Index::Entry> keyed;
    std::vector<std::uint32_t> signKeys;
    const auto position = [this] { return static_cast<std::uint32_t>(all.size()); };

    for (const TrafficSign& sign : road.getTrafficSigns()) {
        const std::optional<Vector2> location = signLocation(road, sign);
        if (!location) continue;
        if (const auto key = markKey(*location)) signKeys.push_back(*key);
        const auto column = toCell(location->x + 1);
        const auto row = toCell(location->y + 1);
        if (!onScreen(column, row)) continue;
        screens.push_back({*column, *row, position()});
        all.push_back({*column, *row, sign.letter(), true});
    }
    std::sort(signKeys.begin(), signKeys.end());

    const auto outlineCell = [&](const Place& x, const Place& y, char c) {
        if (!onScreen(x.screen, y.screen)) return;
        // A cell drawn on the screen has a key: its coordinate is within half a cell of it.
        const auto key = cellKey(x.key, y.key);
        if (std::binary_search(signKeys.begin(), signKeys.end(), *key)) return;
        screens.push_back({*x.screen, *y.screen, position()});
        keyed.push_back({*x.key, *y.key, position()});
        all.push_back({*x.screen, *y.screen, c, false});
    };
    for (const Lane& lane : road.getLanes()) {
        const Outline outline(lane);
        for (double x = outline.firstX; x <= outline.lastX; x += 1.0) {
            const Place column = place(x);
            outlineCell(column, outline.top, '-');
            outlineCell(column, outline.bottom, '-');
        }
        for (double y = outline.firstY; y < outline.endY; y += 1.0) {
            const Place row = place(y);
            outlineCell(outline.left, row, '|');
            outlineCell(outline.right, row, '|');
        }
    }
    byScreen.build(screens);
    byKey.build(keyed);
}

}  // namespace roadsim
