#include "render/app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

#include "world/road.hpp"

namespace roadsim {

namespace {

constexpr std::uint16_t attributeDestination = 10;  // light green
constexpr std::uint16_t attributeSign = 12;         // light red
constexpr std::uint16_t attributeVehicle = 13;      // light magenta
constexpr std::uint16_t attributeCar = 14;          // yellow
constexpr std::uint16_t attributePlain = 15;        // bright white

// The longest speed text, "-2.000000"; the area is blanked whole every frame.
constexpr std::int16_t speedCells = 9;
constexpr std::int16_t speedRow = 1;

}  // namespace

App::App(RunMode mode, double controlStep, Console& consoleOutput)
    : consoleOutput(consoleOutput), driver(mode, controlStep) {}

std::optional<std::int16_t> App::toCell(double v) {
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

bool App::onTick(State& state) {
    draw(state);
    // Taking a key uses it up: the console is asked only when the mode takes keys.
    const char key = driver.takesKeys() ? consoleOutput.pollKey() : 0;
    // Nobody is watching any more once the output is gone.
    return driver.drive(state, key) && !consoleOutput.outputFailed();
}

void App::drawAt(const Vector2& location, char c) {
    put(toCell(location.x + 1), toCell(location.y + 1), c);
}

void App::put(std::optional<std::int16_t> column, std::optional<std::int16_t> row, char c) {
    if (!column || !row || *column <= 0 || *row <= 0) return;
    consoleOutput.setCursor(*column, *row);
    consoleOutput.write(c);
}

std::optional<std::uint32_t> App::cellKey(std::optional<std::int16_t> column,
                                          std::optional<std::int16_t> row) {
    if (!column || !row) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(*row)) << 16 |
           static_cast<std::uint16_t>(*column);
}

void App::occupy(const Vector2& location) {
    if (const auto key = cellKey(toCell(location.x), toCell(location.y))) {
        occupiedCells.push_back(*key);
    }
}

App::Place App::place(double v) { return {toCell(v), toCell(v + 1)}; }

std::span<const std::uint32_t> App::occupiedInRow(std::optional<std::int16_t> row) const {
    if (!row) return {};
    // Unsigned, the low half runs from column 0 up and then through the negative columns.
    const auto first = cellKey(std::int16_t{0}, row);
    const auto last = cellKey(std::int16_t{-1}, row);
    const auto begin = std::lower_bound(occupiedCells.begin(), occupiedCells.end(), *first);
    return {begin, std::upper_bound(begin, occupiedCells.end(), *last)};
}

void App::drawOutline(const Place& x, const Place& y, char c,
                      std::span<const std::uint32_t> candidates) {
    const auto key = cellKey(x.key, y.key);
    if (key && std::binary_search(candidates.begin(), candidates.end(), *key)) return;
    put(x.screen, y.screen, c);
}

void App::draw(const State& state) {
    for (const Vector2& location : drawnLocations) drawAt(location, ' ');
    drawnLocations.clear();
    occupiedCells.clear();

    const Car& car = state.getCar();
    const Road road = state.getRoad();
    char speed_str[64];
    const int speedLength = std::snprintf(speed_str, sizeof speed_str, "%f", car.getSpeed());

    for (std::int16_t i = 1; i <= speedCells; ++i) {
        consoleOutput.setCursor(i, speedRow);
        consoleOutput.write(' ');
    }
    for (int i = 0; i < speedLength && i + 1 < static_cast<int>(sizeof speed_str); ++i) {
        consoleOutput.setCursor(static_cast<std::int16_t>(i + 1), speedRow);
        consoleOutput.write(speed_str[i]);
    }

    const std::vector<Lane>& lanes = road.getLanes();
    for (const TrafficSign& sign : road.getTrafficSigns()) {
        // A sign that names no lane has nowhere to stand.
        if (sign.getIndex() >= lanes.size()) continue;
        const Vector2 location = sign.placeOn(lanes[sign.getIndex()]);
        consoleOutput.setAttribute(attributeSign);
        drawAt(location, sign.letter());
        consoleOutput.setAttribute(attributePlain);
        occupy(location);
    }

    const std::vector<Vehicle> cars = state.getVisibleVehicles();
    consoleOutput.setAttribute(attributeVehicle);
    for (const Vehicle& vehicle : cars) {
        drawAt(vehicle.getLocation(), 'o');
        drawnLocations.push_back(vehicle.getLocation());
        occupy(vehicle.getLocation());
    }
    consoleOutput.setAttribute(attributePlain);

    const Vector2 point = car.getDestination().point;
    consoleOutput.setAttribute(attributeDestination);
    drawAt(point, 'F');
    consoleOutput.setAttribute(attributePlain);
    occupy(point);

    const Vector2 myCarLocation = car.getLocation();
    consoleOutput.setAttribute(attributeCar);
    drawAt(myCarLocation, '@');
    consoleOutput.setAttribute(attributePlain);
    drawnLocations.push_back(myCarLocation);
    occupy(myCarLocation);

    // Every mark is placed by now: the outline pass only looks keys up.
    std::sort(occupiedCells.begin(), occupiedCells.end());
    // An edge keeps one coordinate: its cells are worked out once per edge, not per cell, and
    // an edge along x looks only at the marks in its own row, most often none.
    for (const Lane& lane : lanes) {
        const Vector2 begin = lane.getLocation();
        const double width = std::trunc(lane.getDirection().y);
        const double length = std::trunc(lane.getDirection().x);
        const Place top = place(begin.y);
        const Place bottom = place(begin.y + width);
        const auto takenTop = occupiedInRow(top.key);
        const auto takenBottom = occupiedInRow(bottom.key);
        for (double x = std::trunc(begin.x); x <= begin.x + length; x += 1.0) {
            const Place column = place(x);
            drawOutline(column, top, '-', takenTop);
            drawOutline(column, bottom, '-', takenBottom);
        }
        const Place left = place(begin.x);
        const Place right = place(begin.x + length);
        for (double y = std::trunc(begin.y + 1.0); y < begin.y + width; y += 1.0) {
            const Place row = place(y);
            drawOutline(left, row, '|', occupiedCells);
            drawOutline(right, row, '|', occupiedCells);
        }
    }

    consoleOutput.flush();
}

}  // namespace roadsim
