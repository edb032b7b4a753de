#include "render/incremental_frame.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>

#include "render/scene_cells.hpp"

namespace roadsim {

namespace {

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same(const Vector2& a, const Vector2& b) { return same(a.x, b.x) && same(a.y, b.y); }

}  // namespace

IncrementalFrame::IncrementalFrame(Console& console) : console(console), full(console) {}

// Why a frame may leave out a still cell: the screen shows what the last frame left there,
// and a whole frame would write the same again unless something in this frame or the last one
// stood over it. The cells that something could be are exactly those in `settle`: where the
// last frame's vehicles and car stood (blanked now), the speed, where this frame's marks stand,
// and the destination and every outline cell a mark's key hid, now or in the last frame. In
// those cells the whole frame's writes are made in its own order, so each ends as it would.
void IncrementalFrame::draw(const State& state) {
    const Road& road = state.getRoad();
    // After a clear the console paints again only the cells it keeps; a clear noticed later in
    // this frame is drawn whole in the next.
    const std::uint64_t clears = console.clears();
    bool whole = clears != clearsSeen;
    if (!built || roadChanged(road)) {
        still.build(road);
        keepRoad(road);
        built = true;
        whole = true;
    }
    clearsSeen = clears;
    settle.clear();
    hidden.clear();
    std::swap(covered, coveredBefore);
    covered.clear();
    // The last frame's vehicles and car are the marks the erase blanks.
    std::swap(marked, erased);
    marked.clear();

    if (whole) {
        full.draw(state);
        findMarks(state);
    } else {
        settle.insert(settle.end(), coveredBefore.begin(), coveredBefore.end());
        for (const Spot& spot : erased) {
            if (spot.column > 0) settle.push_back(spot);
        }
        full.eraseMarks();
        const std::int16_t speedCells = full.drawSpeed(state.getCar().getSpeed());
        for (std::int16_t column = 1; column <= speedCells; ++column) settle.push_back({column, 1});
        const bool markDrawn = findMarks(state);
        std::sort(hidden.begin(), hidden.end());
        drawSettledSigns();
        full.drawMarks(state);
        drawSettledOutlines();
        endAsWholeFrame(markDrawn);
        console.flush();
    }
}

bool IncrementalFrame::roadChanged(const Road& road) const {
    const std::vector<Lane>& nowLanes = road.getLanes();
    if (nowLanes.size() != lanes.size()) return true;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (!same(nowLanes[i].getLocation(), lanes[i].getLocation()) ||
            !same(nowLanes[i].getDirection(), lanes[i].getDirection())) {
            return true;
        }
    }
    const std::vector<TrafficSign>& nowSigns = road.getTrafficSigns();
    if (nowSigns.size() != signs.size()) return true;
    for (std::size_t i = 0; i < signs.size(); ++i) {
        if (nowSigns[i].getType() != signs[i].getType() || nowSigns[i].getIndex() != signs[i].getIndex() ||
            !same(nowSigns[i].getLocation(), signs[i].getLocation())) {
            return true;
        }
    }
    return false;
}

void IncrementalFrame::keepRoad(const Road& road) {
    lanes = road.getLanes();
    signs = road.getTrafficSigns();
}

IncrementalFrame::Spot IncrementalFrame::spotOf(const Vector2& location) {
    const auto column = toCell(location.x + 1);
    const auto row = toCell(location.y + 1);
    if (!column || !row || *column <= 0 || *row <= 0) return {0, 0};
    return {*column, *row};
}

bool IncrementalFrame::findMarks(const State& state) {
    bool drawn = false;
    // A mark that stays in its cell is often the one erased there, at the same place in the
    // list: that cell is in `settle` already.
    const std::size_t vehiclesErased = erased.empty() ? 0 : erased.size() - 1;
    for (const Vehicle& vehicle : state.getVisibleVehicles()) {
        const std::size_t index = marked.size();
        marked.push_back(cover(vehicle.getLocation(), index < vehiclesErased ? erased[index] : Spot{}));
        drawn = drawn || marked.back().column > 0;
    }
    // The destination is never blanked: where it stood is looked at again in the next frame.
    if (const Spot destination = cover(state.getCar().getDestination().point, Spot{}); destination.column > 0) {
        covered.push_back(destination);
        drawn = true;
    }
    marked.push_back(cover(state.getCar().getLocation(), erased.empty() ? Spot{} : erased.back()));
    return drawn || marked.back().column > 0;
}

IncrementalFrame::Spot IncrementalFrame::cover(const Vector2& location, Spot settled) {
    const auto keyColumn = toCell(location.x);
    const auto keyRow = toCell(location.y);
    if (keyColumn && keyRow) {
        found.clear();
        still.hiddenBy(*keyColumn, *keyRow, found);
        for (const StillCells::Cell& cell : found) {
            hidden.push_back(cell.order);
            settle.push_back({cell.column, cell.row});
            covered.push_back({cell.column, cell.row});
        }
    }
    const Spot spot = spotOf(location);
    if (spot.column > 0 && spot != settled) settle.push_back(spot);
    return spot;
}

void IncrementalFrame::drawSettledSigns() {
    found.clear();
    for (const Spot& spot : settle) still.drawnAt(spot.column, spot.row, found);
    for (const StillCells::Cell& cell : found) {
        if (cell.sign) full.drawSign(cell.column, cell.row, cell.c);
    }
}

void IncrementalFrame::drawSettledOutlines() {
    for (const StillCells::Cell& cell : found) {
        if (!cell.sign && !std::binary_search(hidden.begin(), hidden.end(), cell.order)) {
            full.put(cell.column, cell.row, cell.c);
        }
    }
}

void IncrementalFrame::endAsWholeFrame(bool markDrawn) {
    if (const std::optional<StillCells::Cell> last = still.lastOutline(hidden)) {
        full.put(last->column, last->row, last->c);
    } else if (const std::optional<StillCells::Cell>& sign = still.lastSign(); sign && !markDrawn) {
        // No outline cell drawn: the last mark, or else the last sign, ends a whole frame.
        full.drawSign(sign->column, sign->row, sign->c);
    }
}

}  // namespace roadsim
