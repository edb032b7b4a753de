/*
 * Draws a whole scene through the console every frame: it blanks the moving marks of the previous
 * frame, then writes the speed, signs, vehicles, destination and car, and last the lane outlines.
 * Signs and marks leave the keys of their cells behind, and the outline pass skips those cells, so
 * a lane's edge never overwrites them. The spots drawn for vehicles and cars are kept until the
 * next frame, which needs them for erasing.
 */
#include "render/full_frame.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "engine/telemetry.hpp"
#include "render/scene_cells.hpp"

namespace roadsim {

namespace {

constexpr std::uint16_t attributeOtherCar = 11;     // light cyan
constexpr std::uint16_t attributeDestination = 10;  // light green
constexpr std::uint16_t attributeSign = 12;         // light red
constexpr std::uint16_t attributeVehicle = 13;      // light magenta
constexpr std::uint16_t attributeCar = 14;          // yellow
constexpr std::uint16_t attributePlain = 15;        // bright white

// The longest speed text, "-2.000000"; the area is blanked whole every frame.
constexpr std::int16_t speedCells = 9;
constexpr std::int16_t speedRow = 1;

// car_1 to car_9 by their digit; more cars than a digit can tell apart share one mark.
char otherCarMark(const Vehicle& car) {
    // Only the length and the last character are tested: "car_3" gives '3', "car_12" gives '#'.
    const std::string& id = Telemetry::id(car);
    return id.size() == 5 && id[4] >= '1' && id[4] <= '9' ? id[4] : '#';
}

}  // namespace

FullFrame::FullFrame(Console& console) : consoleOutput(console) {}

void FullFrame::draw(const State& state) {
    // Must come first: it uses the spots of the previous frame, which drawMarks replaces, and
    // blanks cells that the later steps may fill again.
    eraseMarks();
    drawSpeed(state.getCar().getSpeed());
    drawSigns(state.getRoad());
    drawMarks(state);
    drawOutlines(state.getRoad());
    consoleOutput.flush();
}

// The shift by 1 fits put, which drops columns and rows of 0 or less. The spot is returned even if
// nothing was drawn; put ignores it again when erasing.
FullFrame::Spot FullFrame::drawAt(const Vector2& location, char c) {
    const Spot spot{toCell(location.x + 1), toCell(location.y + 1)};
    put(spot.column, spot.row, c);
    return spot;
}

void FullFrame::put(std::optional<std::int16_t> column, std::optional<std::int16_t> row, char c) {
    if (!column || !row || *column <= 0 || *row <= 0) return;
    consoleOutput.setCursor(*column, *row);
    consoleOutput.write(c);
}

void FullFrame::occupy(const Vector2& location, std::vector<std::uint32_t>& keys) {
    if (const auto key = markKey(location)) keys.push_back(*key);
}

// Returns a view into occupiedCells, which must be sorted already and stay unchanged while the
// span is in use. A row without a value has no marks to find.
std::span<const std::uint32_t> FullFrame::occupiedInRow(std::optional<std::int16_t> row) const {
    if (!row) return {};
    // Unsigned, the low half runs from column 0 up and then through the negative columns.
    const auto first = cellKey(std::int16_t{0}, row);
    // Column -1 is 0xFFFF in the unsigned low half, its largest value, so first and last enclose
    // every key of the row.
    const auto last = cellKey(std::int16_t{-1}, row);
    const auto begin = std::lower_bound(occupiedCells.begin(), occupiedCells.end(), *first);
    return {begin, std::upper_bound(begin, occupiedCells.end(), *last)};
}

void FullFrame::eraseMarks() {
    for (const Spot& spot : drawnSpots) put(spot.column, spot.row, ' ');
}

std::int16_t FullFrame::drawSpeed(double speed) {
    // Formatting is most of the cost of a small frame, and the speed is often the last one.
    if (std::bit_cast<std::uint64_t>(speed) != std::bit_cast<std::uint64_t>(formattedSpeed) || speedLength < 0) {
        formattedSpeed = speed;
        speedLength = std::snprintf(speedText.data(), speedText.size(), "%f", speed);
    }
    // Without the blanks a shorter text would leave old digits: "0.500000" after "-1.500000" would
    // keep a ninth character.
    for (std::int16_t i = 1; i <= speedCells; ++i) {
        consoleOutput.setCursor(i, speedRow);
        consoleOutput.write(' ');
    }
    // snprintf returns the length the full text would need, which can exceed the buffer; the cap
    // keeps the loop within the characters stored. A negative result shows nothing.
    const int shown = std::min(speedLength, static_cast<int>(speedText.size()) - 1);
    for (int i = 0; i < shown; ++i) {
        consoleOutput.setCursor(static_cast<std::int16_t>(i + 1), speedRow);
        consoleOutput.write(speedText[static_cast<std::size_t>(i)]);
    }
    // The number of columns touched, blanks included: at least 9, more if the text was longer.
    return static_cast<std::int16_t>(std::max<int>(speedCells, shown));
}

void FullFrame::drawSign(std::int16_t column, std::int16_t row, char c) {
    consoleOutput.setAttribute(attributeSign);
    put(column, row, c);
    consoleOutput.setAttribute(attributePlain);
}

void FullFrame::drawSigns(const Road& road) {
    signKeys.clear();
    for (const TrafficSign& sign : road.getTrafficSigns()) {
        const std::optional<Vector2> location = signLocation(road, sign);
        // A sign without a location is neither drawn nor given a key.
        if (!location) continue;
        consoleOutput.setAttribute(attributeSign);
        drawAt(*location, sign.letter());
        consoleOutput.setAttribute(attributePlain);
        occupy(*location, signKeys);
    }
}

void FullFrame::drawMarks(const State& state) {
    drawnSpots.clear();
    markKeys.clear();
    const std::vector<Vehicle>& visible = state.getVisibleVehicles();
    // The other cars are the tail of the list: 5 visible with otherCars at 2 makes 3 vehicles. The
    // min stops the unsigned subtraction from wrapping when otherCars exceeds the list.
    const std::size_t vehicles = visible.size() - std::min(otherCars, visible.size());
    consoleOutput.setAttribute(attributeVehicle);
    for (std::size_t i = 0; i < vehicles; ++i) {
        drawnSpots.push_back(drawAt(visible[i].getLocation(), 'o'));
        occupy(visible[i].getLocation(), markKeys);
    }
    consoleOutput.setAttribute(attributePlain);
    if (vehicles < visible.size()) {
        consoleOutput.setAttribute(attributeOtherCar);
        for (std::size_t i = vehicles; i < visible.size(); ++i) {
            drawnSpots.push_back(drawAt(visible[i].getLocation(), otherCarMark(visible[i])));
            occupy(visible[i].getLocation(), markKeys);
        }
        consoleOutput.setAttribute(attributePlain);
    }

    const Car& car = state.getCar();
    const Vector2 point = car.getDestination().point;
    consoleOutput.setAttribute(attributeDestination);
    // Its spot is not kept for erasing, as the mark is written again every frame, also after a car
    // that covered it has been blanked.
    drawAt(point, 'F');
    consoleOutput.setAttribute(attributePlain);
    occupy(point, markKeys);

    const Vector2 myCarLocation = car.getLocation();
    consoleOutput.setAttribute(attributeCar);
    // Drawn after the other marks, so that '@' wins a shared cell.
    drawnSpots.push_back(drawAt(myCarLocation, '@'));
    consoleOutput.setAttribute(attributePlain);
    occupy(myCarLocation, markKeys);
}

void FullFrame::drawOutlines(const Road& road) {
    // Every mark is placed by now: the outline pass only looks keys up.
    occupiedCells = signKeys;
    occupiedCells.insert(occupiedCells.end(), markKeys.begin(), markKeys.end());
    // Both the binary searches and occupiedInRow need this order. Duplicate keys, from marks
    // sharing a cell, do no harm.
    std::sort(occupiedCells.begin(), occupiedCells.end());
    const auto drawCell = [this](const Place& x, const Place& y, char c, std::span<const std::uint32_t> taken) {
        const auto key = cellKey(x.key, y.key);
        // A cell without a key cannot be looked up, so it goes on to put, which makes its own
        // check of the screen position.
        if (key && std::binary_search(taken.begin(), taken.end(), *key)) return;
        put(x.screen, y.screen, c);
    };
    // An edge keeps one coordinate: its cells are worked out once per edge, not per cell, and
    // an edge along x looks only at the marks in its own row, most often none.
    for (const Lane& lane : road.getLanes()) {
        const Outline outline(lane);
        const auto takenTop = occupiedInRow(outline.top.key);
        const auto takenBottom = occupiedInRow(outline.bottom.key);
        for (double x = outline.firstX; x <= outline.lastX; x += 1.0) {
            const Place column = place(x);
            drawCell(column, outline.top, '-', takenTop);
            drawCell(column, outline.bottom, '-', takenBottom);
        }
        for (double y = outline.firstY; y < outline.endY; y += 1.0) {
            const Place row = place(y);
            // A vertical edge crosses many rows, so it searches all the keys instead of one row's.
            // Written after the horizontal edges, '|' replaces '-' where a lane's edges share a
            // cell.
            drawCell(outline.left, row, '|', occupiedCells);
            drawCell(outline.right, row, '|', occupiedCells);
        }
    }
}

}  // namespace roadsim
