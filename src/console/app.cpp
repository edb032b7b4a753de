/*
 * Draws the state at each tick, then sets the car's controls from a key or from a simple automatic
 * rule, and answers whether the run goes on. A frame first blanks what moved in the last one, then
 * draws signs, vehicles, destination and car, noting their cells as occupied; lane borders come
 * last and skip those cells. The list of drawn locations is what one frame hands to the next,
 * while the occupied cells are rebuilt each time.
 */
#include "console/app.hpp"

#include <cmath>
#include <cstdio>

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

// A control step outside (0, 1] falls back to 0.5: 1 is kept, while 0, 1.5 and NaN are replaced.
App::App(RunMode mode, double controlStep, Console& consoleOutput)
    : consoleOutput(consoleOutput),
      mode(mode),
      controlStep(0 < controlStep && controlStep <= 1 ? controlStep : 0.5) {}

std::optional<std::int16_t> App::toCell(double v) {
    const double r = std::round(v);
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // Converting a value outside the range to int16_t would be undefined.
    if (!(r >= -32768.0 && r <= 32767.0)) return std::nullopt;
    return static_cast<std::int16_t>(r);
}

bool App::onTick(State& state) {
    draw(state);
    bool goOn;
    if (mode == RunMode::Manual) {
        Car& car = state.getCar();
        // The controls are cleared every tick, so a key acts for its own tick only and a tick
        // without a key coasts in neutral.
        car.setSteering(0);
        car.setGear(Gear::Neutral);
        car.setBrake(0);
        driveByKey(car, pollKey());
        goOn = !(state.isCrashed() || state.isArrived());
    } else {
        goOn = autoDrive(state);
    }
    // Nobody is watching any more once the output is gone.
    return goOn && !consoleOutput.outputFailed();
}

void App::driveByKey(Car& car, char key) {
    switch (key) {
        case 'W':
        case 'w':
            // The gear is engaged only when the direction changes. Pressed again, W just leaves
            // the neutral that onTick set; E is what drives on.
            if (driveDirection != 1) car.setGear(Gear::Forward);
            driveDirection = 1;
            break;
        case 'S':
        case 's':
            if (driveDirection != -1) car.setGear(Gear::Reverse);
            driveDirection = -1;
            break;
        case 'E':
        case 'e':
            // onTick has put the gear in neutral, so the remembered direction is engaged again
            // before the throttle is set.
            if (driveDirection == 1) {
                car.setGear(Gear::Forward);
            } else if (driveDirection == -1) {
                car.setGear(Gear::Reverse);
            }
            car.setThrottle(controlStep);
            break;
        case 'Q':
        case 'q':
            car.setBrake(controlStep);
            break;
        case 'A':
        case 'a':
            car.setSteering(-controlStep);
            break;
        case 'D':
        case 'd':
            car.setSteering(controlStep);
            break;
        default:
            break;
    }
}

bool App::autoDrive(State& state) {
    Car& car = state.getCar();
    const Destination destination = car.getDestination();
    // Gear and throttle are set at tick 0 only; later ticks leave the controls alone until the car
    // is within the destination. An equal x counts as forward.
    if (state.getTick() == 0) {
        // The direction is chosen once, from the x coordinates alone.
        if (car.getLocation().x > destination.point.x) {
            car.setGear(Gear::Reverse);
            car.setThrottle(0.05);
        } else {
            car.setGear(Gear::Forward);
            car.setThrottle(0.01);
        }
    } else if (car.getLocation().isWithin(destination.point, destination.size)) {
        car.setGear(Gear::Neutral);
        car.setBrake(1);
    }
    return !(state.isCrashed() || state.isArrived());
}

char App::pollKey() { return consoleOutput.pollKey(); }

// World 0 is console cell 1, hence the + 1. Anything that rounds to cell 0 or below is dropped: x
// = -0.6 gives 0.4, so column 0, and is not drawn, while -0.4 gives column 1.
void App::drawAt(const Vector2& location, char c) {
    const auto column = toCell(location.x + 1);
    const auto row = toCell(location.y + 1);
    if (!column || !row || *column <= 0 || *row <= 0) return;
    consoleOutput.setCursor(*column, *row);
    consoleOutput.write(c);
}

// Cells are kept in world coordinates, without drawAt's + 1; isOccupied has to round the same way
// to find them.
void App::occupy(const Vector2& location) {
    const auto column = toCell(location.x);
    const auto row = toCell(location.y);
    if (column && row) occupiedCells[*column].insert(*row);
}

bool App::isOccupied(const Vector2& location) const {
    const auto column = toCell(location.x);
    const auto row = toCell(location.y);
    // Calling such a location free does no harm to the picture: drawAt drops it as well.
    if (!column || !row) return false;
    const auto rows = occupiedCells.find(*column);
    return rows != occupiedCells.end() && rows->second.contains(*row);
}

void App::drawUnlessOccupied(const Vector2& location, char c) {
    if (!isOccupied(location)) drawAt(location, c);
}

void App::draw(const State& state) {
    // Only vehicles and the car are in this list. A border cell blanked here comes back when the
    // lanes are drawn below.
    for (const Vector2& location : drawnLocations) drawAt(location, ' ');
    drawnLocations.clear();
    occupiedCells.clear();

    const Car& car = state.getCar();
    const Road road = state.getRoad();
    char speed_str[64];
    const int speedLength = std::snprintf(speed_str, sizeof speed_str, "%f", car.getSpeed());

    // Without the blanks a shorter text would keep the old tail: 1.500000 over -2.000000 would
    // leave a 0 in the ninth cell.
    for (std::int16_t i = 1; i <= speedCells; ++i) {
        consoleOutput.setCursor(i, speedRow);
        consoleOutput.write(' ');
    }
    // snprintf returns the length the whole text needs, which may exceed the buffer, so the second
    // test stops before the terminator.
    for (int i = 0; i < speedLength && i + 1 < static_cast<int>(sizeof speed_str); ++i) {
        consoleOutput.setCursor(static_cast<std::int16_t>(i + 1), speedRow);
        consoleOutput.write(speed_str[i]);
    }

    const std::vector<Lane>& lanes = road.getLanes();
    for (const TrafficSign& sign : road.getTrafficSigns()) {
        // A sign that names no lane has nowhere to stand.
        if (sign.getIndex() >= lanes.size()) continue;
        const Lane& curLine = lanes[sign.getIndex()];
        // Along the lane by the sign's offset, and halfway across it: a lane at (10, 2) with
        // direction.y 4 and a sign at 5 give (15, 4), drawn in cell (16, 5).
        const Vector2 location{curLine.getLocation().x + sign.getLocation(),
                               curLine.getLocation().y + curLine.getDirection().y / 2.0};
        consoleOutput.setAttribute(attributeSign);
        drawAt(location, sign.getType() == 1 ? 'T' : 'B');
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

    // Later draws win a shared cell: the destination covers a vehicle or sign, and the car, drawn
    // next, covers them all.
    const Vector2 point = car.getDestination().point;
    consoleOutput.setAttribute(attributeDestination);
    drawAt(point, 'F');
    consoleOutput.setAttribute(attributePlain);
    occupy(point);

    const Vector2 myCarLocation = car.getLocation();
    consoleOutput.setAttribute(attributeCar);
    drawAt(myCarLocation, '@');
    // The borders, the blanks and the speed text set no attribute of their own, so each coloured
    // draw has to return to plain.
    consoleOutput.setAttribute(attributePlain);
    drawnLocations.push_back(myCarLocation);
    occupy(myCarLocation);

    for (const Lane& lane : lanes) {
        const Vector2 begin = lane.getLocation();
        const double width = std::trunc(lane.getDirection().y);
        const double length = std::trunc(lane.getDirection().x);
        // The far end is included: from x = 0 with length 10 this draws 11 cells, 0 to 10.
        for (double x = std::trunc(begin.x); x <= begin.x + length; x += 1.0) {
            drawUnlessOccupied({x, begin.y}, '-');
            drawUnlessOccupied({x, begin.y + width}, '-');
        }
        // Starts one row in and stops short of the far border, so the corners stay '-': a lane at
        // y = 2 of width 4 has '-' on rows 2 and 6 and '|' on 3, 4 and 5.
        for (double y = std::trunc(begin.y + 1.0); y < begin.y + width; y += 1.0) {
            drawUnlessOccupied({begin.x, y}, '|');
            drawUnlessOccupied({begin.x + length, y}, '|');
        }
    }

    consoleOutput.flush();
}

}  // namespace roadsim
