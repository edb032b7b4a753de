#include "scenario/family.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "scenario/random.hpp"
#include "scenario/writer.hpp"
#include "world/car.hpp"
#include "world/car_parameters.hpp"
#include "world/destination.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

namespace {

// Every position and size is chosen in whole tenths of a cell and turned into a double once,
// by one division: no arithmetic on doubles can differ between platforms, and every value is
// written as the short decimal it was chosen as.
double tenths(std::int64_t v) { return static_cast<double>(v) / 10.0; }
double hundredths(std::int64_t v) { return static_cast<double>(v) / 100.0; }
std::int64_t toTenths(double v) { return std::llround(v * 10.0); }

// The screen: world x up to 77 and y from 2 to 22 stay inside 80 x 24 and off the speed text.
constexpr std::int64_t roadLeft = 10;
constexpr std::int64_t roadRight = 770;

// Body sizes in tenths and what a vehicle of that size is called.
constexpr std::int64_t bodySizes[] = {10, 15, 20, 25, 30};
constexpr const char* bodyNames[] = {"bike", "scooter", "car", "van", "truck"};

// A parked car or truck: an even size, so that its half is whole tenths.
std::size_t parkedKind(Random& random) { return random.chance(0.5) ? 2 : 4; }

// floor(expected), and one more with the chance of its fraction.
std::int64_t count(Random& random, double expected) {
    const double whole = std::floor(expected);
    return static_cast<std::int64_t>(whole) + (random.chance(expected - whole) ? 1 : 0);
}

class Sketch {
public:
    explicit Sketch(std::uint64_t seed) : random(seed) {}

    Random random;

    void lane(std::int64_t x, std::int64_t y, std::int64_t length, std::int64_t width) {
        lanes.emplace_back(Vector2{tenths(x), tenths(y)}, Vector2{tenths(length), tenths(width)});
    }
    void sign(std::uint64_t lane, std::int32_t kind, std::int64_t offset, std::int64_t value) {
        signs.emplace_back(kind, lane, tenths(offset), static_cast<double>(value));
    }
    // A vehicle of a random body size heading along x (+1 or -1), `speed` in tenths.
    std::int64_t vehicle(std::int64_t x, std::int64_t y, int heading, std::int64_t speed) {
        const auto kind = static_cast<std::size_t>(random.between(0, std::size(bodySizes) - 1));
        return vehicle(kind, x, y, heading, speed);
    }
    std::int64_t vehicle(std::size_t kind, std::int64_t x, std::int64_t y, int heading, std::int64_t speed) {
        vehicles.emplace_back(bodyNames[kind] + std::to_string(vehicles.size() + 1),
                              Vector2{tenths(x), tenths(y)}, tenths(bodySizes[kind]),
                              Vector2{static_cast<double>(heading), 0.0}, tenths(speed));
        return bodySizes[kind];
    }
    // The car of size 2 heading +x; speeds and rates in hundredths, each drawn from its range.
    struct Figures {
        std::int64_t minSpeed[2];
        std::int64_t forwardMax[2];
        std::int64_t reverseMax[2];
        std::int64_t acceleration[2];
        std::int64_t deceleration[2];
        std::int64_t rotation[2];
    };
    void car(std::int64_t x, std::int64_t y, std::int64_t goalX, std::int64_t goalY,
             std::int64_t goalSize, const Figures& f) {
        const auto pick = [this](const std::int64_t (&range)[2]) {
            return hundredths(random.between(range[0], range[1]));
        };
        const double acceleration = pick(f.acceleration);
        const CarParameters p{.size = 2.0,
                              .visibleRange = 30.0,
                              .minSpeed = pick(f.minSpeed),
                              .forwardMaxSpeed = pick(f.forwardMax),
                              .reverseMaxSpeed = pick(f.reverseMax),
                              .forwardAccelerationRate = acceleration,
                              .reverseAccelerationRate = acceleration,
                              .decelerationRate = pick(f.deceleration),
                              .rotationRate = pick(f.rotation)};
        driven.emplace(Vector2{tenths(x), tenths(y)}, Vector2{1.0, 0.0},
                       Destination{{tenths(goalX), tenths(goalY)}, tenths(goalSize)}, p);
    }

    Processor finish(std::int32_t timeLimit) {
        return Processor(Road(std::move(lanes), std::move(signs)), std::move(*driven),
                         std::move(vehicles), timeLimit);
    }

private:
    std::vector<Lane> lanes;
    std::vector<TrafficSign> signs;
    std::vector<Vehicle> vehicles;
    std::optional<Car> driven;
};

constexpr Sketch::Figures everyday{.minSpeed = {10, 30},
                                   .forwardMax = {80, 120},
                                   .reverseMax = {40, 60},
                                   .acceleration = {5, 15},
                                   .deceleration = {15, 30},
                                   .rotation = {8, 15}};
constexpr Sketch::Figures careful{.minSpeed = {5, 10},
                                  .forwardMax = {30, 50},
                                  .reverseMax = {20, 40},
                                  .acceleration = {3, 8},
                                  .deceleration = {10, 20},
                                  .rotation = {10, 20}};

// Two lanes; the car drives +x in the lower one, traffic comes the other way in the upper one,
// straying towards the car's lane by up to `drift` of half a lane.
Processor oncoming(std::uint64_t seed, const std::vector<double>& v) {
    const auto length = static_cast<std::int64_t>(v[0]) * 10;
    const double density = v[1];
    const double drift = v[2];
    Sketch s(seed);
    s.lane(roadLeft, 40, length, 50);
    s.lane(roadLeft, 90, length, 50);
    const std::int64_t carX = 30;
    s.car(carX, 115, roadLeft + length - 30, 115, s.random.between(20, 30), everyday);
    const std::int64_t n = count(s.random, density * static_cast<double>(length) / 100.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t x = s.random.between(carX + 80, roadLeft + length - 10);
        const std::int64_t y = 65 + s.random.between(0, toTenths(drift * 2.5));
        s.vehicle(x, y, -1, s.random.between(2, 8));
    }
    return s.finish(static_cast<std::int32_t>(length * 6 / 10 + 100));
}

// Several lanes all driven +x; something slow ahead in the car's lane and the destination in
// another lane, across the traffic of the others.
Processor overtake(std::uint64_t seed, const std::vector<double>& v) {
    const auto lanes = static_cast<std::int64_t>(v[0]);
    const auto length = static_cast<std::int64_t>(v[1]) * 10;
    const double density = v[2];
    Sketch s(seed);
    const auto centre = [](std::int64_t lane) { return 50 + 40 * lane; };
    for (std::int64_t i = 0; i < lanes; ++i) s.lane(roadLeft, 30 + 40 * i, length, 40);
    const std::int64_t own = s.random.between(0, lanes - 1);
    std::int64_t target = s.random.between(0, lanes - 2);
    if (target >= own) ++target;
    const std::int64_t carX = 30;
    const std::int64_t end = roadLeft + length;
    s.car(carX, centre(own), end - 30, centre(target), s.random.between(20, 30), everyday);
    s.vehicle(std::size_t(2) + static_cast<std::size_t>(s.random.between(0, 2)),
              s.random.between(std::min(carX + 120, end - 40), std::min(carX + 250, end - 40)),
              centre(own), 1, s.random.between(0, 2));
    const std::int64_t n = count(s.random, density * static_cast<double>(length * (lanes - 1)) / 100.0);
    for (std::int64_t i = 0; i < n; ++i) {
        std::int64_t lane = s.random.between(0, lanes - 2);
        if (lane >= own) ++lane;
        s.vehicle(s.random.between(roadLeft, end - 10), centre(lane), 1, s.random.between(2, 6));
    }
    return s.finish(static_cast<std::int32_t>(length * 8 / 10 + 150));
}

// The whole width of the screen in lanes, signs standing along them, traffic both ways.
Processor signs(std::uint64_t seed, const std::vector<double>& v) {
    const auto lanes = static_cast<std::int64_t>(v[0]);
    const auto signCount = static_cast<std::int64_t>(v[1]);
    const double density = v[2];
    Sketch s(seed);
    const std::int64_t length = 740;
    const auto centre = [](std::int64_t lane) { return 50 + 40 * lane; };
    for (std::int64_t i = 0; i < lanes; ++i) s.lane(roadLeft, 30 + 40 * i, length, 40);
    for (std::int64_t i = 0; i < signCount; ++i) {
        const auto lane = static_cast<std::uint64_t>(s.random.between(0, lanes - 1));
        const auto kind = static_cast<std::int32_t>(s.random.between(1, 2));
        const std::int64_t offset = s.random.between(20, length - 20);
        s.sign(lane, kind, offset, kind == 1 ? 10 * s.random.between(1, 9) : 0);
    }
    const std::int64_t own = s.random.between(0, lanes - 1);
    const std::int64_t carX = 30;
    s.car(carX, centre(own), roadLeft + length - 30, centre(own), s.random.between(20, 30), everyday);
    const std::int64_t n = count(s.random, density * static_cast<double>(length * lanes) / 100.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t lane = s.random.between(0, lanes - 1);
        std::int64_t x = s.random.between(20, roadLeft + length - 10);
        // Far enough from the car that no body reaches it.
        if (lane == own && x < carX + 60) x += 60;
        s.vehicle(x, centre(lane), s.random.chance(0.5) ? 1 : -1, s.random.between(1, 5));
    }
    return s.finish(600);
}

// A short drive to a destination of the smallest size, between two parked vehicles, with
// traffic passing the other way in the lane above.
Processor creep(std::uint64_t seed, const std::vector<double>& v) {
    const auto distance = static_cast<std::int64_t>(v[0]) * 10;
    const std::int64_t clearance = toTenths(v[1]);
    const double density = v[2];
    Sketch s(seed);
    const std::int64_t y = s.random.between(70, 170);
    // From the lane's start: the parked vehicle behind, the car, the way to the destination,
    // the vehicle ahead, a little road beyond it.
    const std::size_t behind = parkedKind(s.random);
    const std::size_t ahead = parkedKind(s.random);
    const std::int64_t behindGap = s.random.between(5, 15);
    const std::int64_t carFromStart = bodySizes[behind] + behindGap + 10;
    const std::int64_t aheadFromStart = carFromStart + distance + 10 + clearance + bodySizes[ahead] / 2;
    const std::int64_t length = aheadFromStart + bodySizes[ahead] / 2 + s.random.between(0, 30);
    const std::int64_t x0 = s.random.between(roadLeft, roadRight - length);
    s.lane(x0, y, length, 50);
    s.lane(x0, y - 50, length, 50);
    const std::int64_t carX = x0 + carFromStart;
    s.car(carX, y + 25, carX + distance, y + 25, 10, careful);
    s.vehicle(behind, x0 + bodySizes[behind] / 2, y + 25, 1, 0);
    s.vehicle(ahead, x0 + aheadFromStart, y + 25, 1, 0);
    const std::int64_t n = count(s.random, density * static_cast<double>(length) / 100.0);
    for (std::int64_t i = 0; i < n; ++i) {
        s.vehicle(s.random.between(x0, x0 + length), y - 25, -1, s.random.between(2, 5));
    }
    return s.finish(static_cast<std::int32_t>(200 + distance * 3));
}

// A driving lane with a strip of parked vehicles below it and one bay free in the strip; the
// car starts past the bay, so that it reverses into it.
Processor parking(std::uint64_t seed, const std::vector<double>& v) {
    const std::int64_t bay = 2 * std::llround(v[0] * 5.0);  // even, so that its middle is whole
    const double traffic = v[1];
    Sketch s(seed);
    const std::int64_t y = s.random.between(20, 150);
    const std::int64_t length = 740;
    s.lane(roadLeft, y, length, 40);
    s.lane(roadLeft, y + 40, length, 30);
    const std::int64_t bayLeft = s.random.between(60, 660 - bay);
    const std::int64_t bayMiddle = bayLeft + bay / 2;
    const std::int64_t carX = bayLeft + bay + s.random.between(30, 80);
    s.car(carX, y + 20, bayMiddle, y + 55, 20, careful);
    // Parked vehicles from each side of the bay outwards, a small gap between them.
    for (std::int64_t edge = bayLeft;;) {
        const std::size_t kind = parkedKind(s.random);
        if (edge - bodySizes[kind] < roadLeft) break;
        edge -= s.vehicle(kind, edge - bodySizes[kind] / 2, y + 55, 1, 0) + s.random.between(5, 15);
    }
    for (std::int64_t edge = bayLeft + bay;;) {
        const std::size_t kind = parkedKind(s.random);
        if (edge + bodySizes[kind] > roadLeft + length) break;
        edge += s.vehicle(kind, edge + bodySizes[kind] / 2, y + 55, 1, 0) + s.random.between(5, 15);
    }
    const std::int64_t n = count(s.random, traffic * 3.0);
    for (std::int64_t i = 0; i < n && carX + 60 <= roadLeft + length - 10; ++i) {
        s.vehicle(s.random.between(carX + 60, roadLeft + length - 10), y + 20, 1, s.random.between(2, 5));
    }
    return s.finish(400);
}

}  // namespace

Family::Family(std::string name, std::string summary, std::vector<Parameter> parameters,
               Generator generator)
    : name(std::move(name)), summary(std::move(summary)), parameters(std::move(parameters)),
      generator(generator) {}

const std::vector<Family>& Family::all() {
    static const std::vector<Family> families{
        {"oncoming",
         "a straight two-lane road: the car's lane, and traffic coming the other way beside it",
         {{"length", 70, 20, 76, true, "road length in cells"},
          {"density", 0.4, 0, 1, false, "oncoming vehicles per 10 cells of road"},
          {"drift", 0.3, 0, 1, false, "how far oncoming vehicles stray towards the car's lane"}},
         oncoming},
        {"overtake",
         "lanes all driven one way; something slow ahead, the destination in another lane",
         {{"lanes", 3, 2, 4, true, "number of lanes"},
          {"length", 70, 30, 76, true, "road length in cells"},
          {"density", 0.3, 0, 1, false, "vehicles per 10 cells of each other lane"}},
         overtake},
        {"signs",
         "a long road of signs on up to four lanes, traffic both ways",
         {{"lanes", 2, 1, 4, true, "number of lanes"},
          {"signs", 8, 0, 30, true, "number of traffic signs"},
          {"density", 0.2, 0, 1, false, "vehicles per 10 cells of each lane"}},
         signs},
        {"creep",
         "a short creep to a destination of the smallest size between two parked vehicles",
         {{"distance", 10, 4, 30, true, "cells from the car to the destination"},
          {"clearance", 1.5, 0.5, 5, false,
           "cells between the car on its destination and the vehicle ahead"},
          {"density", 0.2, 0, 1, false, "passing vehicles per 10 cells of the lane beside"}},
         creep},
        {"parking",
         "reverse parking: a bay in a row of parked vehicles, the car starting just past it",
         {{"bay", 8, 5, 12, false, "length of the free bay in cells"},
          {"traffic", 0.3, 0, 1, false, "expected vehicles ahead in the driving lane, a third each"}},
         parking},
    };
    return families;
}

const Family* Family::find(std::string_view name) {
    const auto& families = all();
    const auto found = std::find_if(families.begin(), families.end(),
                                    [name](const Family& f) { return f.getName() == name; });
    return found == families.end() ? nullptr : &*found;
}

Processor Family::generate(std::uint64_t seed, const Values& values) const {
    std::vector<double> chosen;
    chosen.reserve(parameters.size());
    for (const Parameter& p : parameters) chosen.push_back(p.defaultValue);
    for (const auto& [key, value] : values) {
        // clang before 16 cannot capture a structured binding.
        const auto p = std::find_if(parameters.begin(), parameters.end(),
                                    [&named = key](const Parameter& q) { return q.name == named; });
        if (p == parameters.end()) {
            std::string names;
            for (const Parameter& q : parameters) names += (names.empty() ? "" : ", ") + q.name;
            throw std::invalid_argument("the family " + name + " has no parameter " + key +
                                        " (it has " + names + ")");
        }
        // Written so that NaN fails too.
        if (!(p->min <= value && value <= p->max)) {
            throw std::invalid_argument(key + "=" + shortest(value) + " lies outside [" +
                                        shortest(p->min) + ", " + shortest(p->max) + "]");
        }
        if (p->whole && value != std::floor(value)) {
            throw std::invalid_argument(key + "=" + shortest(value) + " is not a whole number");
        }
        chosen[static_cast<std::size_t>(p - parameters.begin())] = value;
    }
    return generator(seed, chosen);
}

}  // namespace roadsim
