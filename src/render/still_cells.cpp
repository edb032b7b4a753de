#include "render/still_cells.hpp"

#include <algorithm>
#include <cmath>

#include "render/scene_cells.hpp"

namespace roadsim {

namespace {

bool onScreen(const std::optional<std::int16_t>& column, const std::optional<std::int16_t>& row) {
    return column && row && *column > 0 && *row > 0;
}

// The whole steps `first`, `first + 1`, ... up to `last` (within a whole edge, `first` whole)
// whose cell `step + 1` is on the screen and in the 16-bit range: empty when there are none.
std::optional<std::pair<double, double>> drawnSteps(double first, double last) {
    const double from = std::max(first, 0.0);
    const double to = std::min(last, static_cast<double>(INT16_MAX - 1));
    if (!(from <= to)) return std::nullopt;
    return std::pair{from, to};
}

}  // namespace

void StillCells::Filing::file(std::vector<std::pair<std::int16_t, std::uint32_t>> entries) {
    // Stable: the items of one coordinate stay in the order given.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    starts.clear();
    if (entries.empty()) return;
    lowest = entries.front().first;
    std::size_t at = 0;
    for (std::int32_t coordinate = lowest; coordinate <= entries.back().first + 1; ++coordinate) {
        starts.push_back(static_cast<std::uint32_t>(at));
        while (at < entries.size() && entries[at].first == coordinate) items.push_back(entries[at++].second);
    }
}

// Bits of `count` cells from (column, row) on along a row or down a column; those outside
// the held area need none.
void StillCells::hold(std::int32_t column, std::int32_t row, std::int32_t count, bool alongRow) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t c = alongRow ? column + i : column;
        const std::int32_t r = alongRow ? row : row + i;
        if (static_cast<std::uint32_t>(c) >= heldColumns || static_cast<std::uint32_t>(r) >= heldRows) continue;
        const std::size_t bit = static_cast<std::size_t>(r) * heldColumns + static_cast<std::size_t>(c);
        held[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
}

void StillCells::build(const Road& road) {
    signs.clear();
    finalSign.reset();
    signKeys.clear();
    runs.clear();
    std::int32_t index = 0;
    for (const TrafficSign& sign : road.getTrafficSigns()) {
        const Order order{-1, 0, static_cast<double>(index++), 0};
        const std::optional<Vector2> location = signLocation(road, sign);
        if (!location) continue;
        if (const auto key = markKey(*location)) signKeys.push_back(*key);
        const auto column = toCell(location->x + 1);
        const auto row = toCell(location->y + 1);
        if (!onScreen(column, row)) continue;
        finalSign = Cell{*column, *row, sign.letter(), true, order};
        signs.push_back(*finalSign);
    }
    std::vector<std::pair<std::int16_t, std::uint32_t>> signRows;
    for (std::uint32_t i = 0; i < signs.size(); ++i) signRows.push_back({signs[i].row, i});
    signsByRow.file(std::move(signRows));
    std::sort(signKeys.begin(), signKeys.end());

    // A whole frame steps through an edge a cell at a time from a whole coordinate, so that each
    // cell's key is the cell before it: what lies off the screen is left out here.
    std::int32_t lane = 0;
    for (const Lane& each : road.getLanes()) {
        const Outline outline(each);
        const auto edge = [&](double first, double last, const Place& fixed, bool alongRow, char c,
                              std::int32_t phase, std::int32_t side) {
            const auto steps = drawnSteps(first, last);
            if (!steps || !fixed.screen || *fixed.screen <= 0) return;
            const auto start = static_cast<std::int16_t>(steps->first + 1);
            const std::int16_t fixedScreen = *fixed.screen;
            runs.push_back({alongRow ? start : fixedScreen, alongRow ? fixedScreen : start,
                            static_cast<std::int32_t>(steps->second - steps->first) + 1, alongRow, c,
                            *fixed.key, Order{lane, phase, steps->first - first, side}});
        };
        // Along x the loop runs while x <= lastX; along y while y < endY.
        edge(outline.firstX, std::floor(outline.lastX), outline.top, true, '-', 0, 0);
        edge(outline.firstX, std::floor(outline.lastX), outline.bottom, true, '-', 0, 1);
        edge(outline.firstY, std::ceil(outline.endY) - 1, outline.left, false, '|', 1, 0);
        edge(outline.firstY, std::ceil(outline.endY) - 1, outline.right, false, '|', 1, 1);
        ++lane;
    }
    // Runs from both sides of an edge come out interleaved step by step, so the runs' own order
    // is by lane, phase and side only.
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return std::tie(a.first.lane, a.first.phase, a.first.side) < std::tie(b.first.lane, b.first.phase, b.first.side);
    });

    std::vector<std::pair<std::int16_t, std::uint32_t>> rows;
    std::vector<std::pair<std::int16_t, std::uint32_t>> columns;
    std::vector<std::pair<std::int16_t, std::uint32_t>> keyRows;
    std::vector<std::pair<std::int16_t, std::uint32_t>> keyColumns;
    for (std::uint32_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        (run.alongRow ? rows : columns).push_back({run.alongRow ? run.row : run.column, i});
        (run.alongRow ? keyRows : keyColumns).push_back({run.fixedKey, i});
    }
    // Under each coordinate the runs go by where they start along it, so that a look-up stops
    // at the first run that starts past the cell (a column of many lanes' edges holds many).
    const auto file = [this](Filing& filing, std::vector<std::pair<std::int16_t, std::uint32_t>> entries) {
        std::stable_sort(entries.begin(), entries.end(), [this](const auto& a, const auto& b) {
            return runs[a.second].along() < runs[b.second].along();
        });
        filing.file(std::move(entries));
    };
    file(byRow, std::move(rows));
    file(byColumn, std::move(columns));
    file(byKeyRow, std::move(keyRows));
    file(byKeyColumn, std::move(keyColumns));
    holdAll();
}

// The bits cover the still cells and their keys up to the shadow's size (enough for any screen
// the renderer draws on), a bit a cell.
void StillCells::holdAll() {
    constexpr std::int32_t heldLimit = 2048;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    for (const Cell& sign : signs) {
        columns = std::max<std::int32_t>(columns, sign.column + 1);
        rows = std::max<std::int32_t>(rows, sign.row + 1);
    }
    for (const Run& run : runs) {
        const std::int32_t last = run.length - 1;
        columns = std::max<std::int32_t>(columns, (run.alongRow ? run.column + last : std::max(run.column, run.fixedKey)) + 1);
        rows = std::max<std::int32_t>(rows, (run.alongRow ? std::max(run.row, run.fixedKey) : run.row + last) + 1);
    }
    heldColumns = static_cast<std::uint32_t>(std::min(columns, heldLimit));
    heldRows = static_cast<std::uint32_t>(std::min(rows, heldLimit));
    held.assign((std::size_t{heldColumns} * heldRows + 63) / 64, 0);
    for (const Cell& sign : signs) hold(sign.column, sign.row, 1, true);
    for (const Run& run : runs) {
        hold(run.column, run.row, run.length, run.alongRow);
        // The keys: one cell before along the run, on the key row or column across it.
        if (run.alongRow) {
            hold(run.column - 1, run.fixedKey, run.length, true);
        } else {
            hold(run.fixedKey, run.row - 1, run.length, false);
        }
    }
}

StillCells::Cell StillCells::cellOf(const Run& run, std::int32_t i) const {
    Order order = run.first;
    order.step += i;
    if (run.alongRow) return {static_cast<std::int16_t>(run.column + i), run.row, run.c, false, order};
    return {run.column, static_cast<std::int16_t>(run.row + i), run.c, false, order};
}

bool StillCells::keyTakenBySign(const Run& run, std::int32_t i) const {
    if (signKeys.empty()) return false;
    const auto key = run.alongRow ? cellKey(static_cast<std::int16_t>(run.column + i - 1), run.fixedKey)
                                  : cellKey(run.fixedKey, static_cast<std::int16_t>(run.row + i - 1));
    return std::binary_search(signKeys.begin(), signKeys.end(), *key);
}

// The runs filed under `across` that cover `along`: by the cell (their first cell's place) or
// by the key (one cell before it).
void StillCells::addCells(const Filing& filing, std::int16_t along, std::int16_t across, bool byKey,
                          std::vector<Cell>& out) const {
    for (const std::uint32_t filed : filing.under(across)) {
        const Run& run = runs[filed];
        const std::int32_t i = along - (run.along() - (byKey ? 1 : 0));
        if (i < 0) break;
        if (i >= run.length || keyTakenBySign(run, i)) continue;
        out.push_back(cellOf(run, i));
    }
}

void StillCells::lookUpDrawnAt(std::int16_t column, std::int16_t row, std::vector<Cell>& out) const {
    const std::size_t from = out.size();
    for (const std::uint32_t sign : signsByRow.under(row)) {
        if (signs[sign].column == column) out.push_back(signs[sign]);
    }
    addCells(byRow, column, row, false, out);
    addCells(byColumn, row, column, false, out);
    if (out.size() - from > 1) {
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                  [](const Cell& a, const Cell& b) { return a.order < b.order; });
    }
}

void StillCells::lookUpHiddenBy(std::int16_t column, std::int16_t row, std::vector<Cell>& out) const {
    addCells(byKeyRow, column, row, true, out);
    addCells(byKeyColumn, row, column, true, out);
}

// From the last lane back: the first edge pair with a cell drawn holds the last one.
std::optional<StillCells::Cell> StillCells::lastOutline(std::span<const Order> hidden) const {
    std::optional<Cell> last;
    for (std::size_t i = runs.size(); i-- > 0;) {
        const Run& run = runs[i];
        if (last && (last->order.lane != run.first.lane || last->order.phase != run.first.phase)) break;
        for (std::int32_t step = run.length; step-- > 0;) {
            const Cell cell = cellOf(run, step);
            if (keyTakenBySign(run, step) || std::binary_search(hidden.begin(), hidden.end(), cell.order)) continue;
            if (!last || last->order < cell.order) last = cell;
            break;
        }
    }
    return last;
}

}  // namespace roadsim
