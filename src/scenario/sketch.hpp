#pragma once
// What the scenario families draw with: a world built up lane by lane, car by car and vehicle
// by vehicle from one seed's random numbers, every value chosen in whole tenths.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/processor.hpp"
#include "engine/telemetry.hpp"
#include "scenario/random.hpp"
#include "world/car.hpp"
#include "world/car_parameters.hpp"
#include "world/destination.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vehicle.hpp"

namespace roadsim::sketch {

// Every position and size is chosen in whole tenths of a cell and turned into a double once,
// by one division: no arithmetic on doubles can differ between platforms, and every value is
// written as the short decimal it was chosen as.
inline double tenths(std::int64_t v) { return static_cast<double>(v) / 10.0; }
inline double hundredths(std::int64_t v) { return static_cast<double>(v) / 100.0; }
inline std::int64_t toTenths(double v) { return std::llround(v * 10.0); }

// The screen: world x up to 77 and y from 2 to 22 stay inside 80 x 24 and off the speed text.
inline constexpr std::int64_t roadLeft = 10;
inline constexpr std::int64_t roadRight = 770;

// Body sizes in tenths and what a vehicle of that size is called.
inline constexpr std::int64_t bodySizes[] = {10, 15, 20, 25, 30};
inline constexpr const char* bodyNames[] = {"bike", "scooter", "car", "van", "truck"};

// A parked car or truck: an even size, so that its half is whole tenths.
inline std::size_t parkedKind(Random& random) { return random.chance(0.5) ? 2 : 4; }

// floor(expected), and one more with the chance of its fraction.
inline std::int64_t count(Random& random, double expected) {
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
    // A driven car of size 2 heading +x (or `heading`); speeds and rates in hundredths, each
    // drawn from its range. The first car added is the first of the scenario.
    struct Figures {
        std::int64_t minSpeed[2];
        std::int64_t forwardMax[2];
        std::int64_t reverseMax[2];
        std::int64_t acceleration[2];
        std::int64_t deceleration[2];
        std::int64_t rotation[2];
    };
    void car(std::int64_t x, std::int64_t y, std::int64_t goalX, std::int64_t goalY,
             std::int64_t goalSize, const Figures& f, Vector2 heading = {1.0, 0.0}) {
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
        driven.emplace_back(Vector2{tenths(x), tenths(y)}, heading,
                       Destination{{tenths(goalX), tenths(goalY)}, tenths(goalSize)}, p);
    }

    Processor finish(std::int32_t timeLimit) {
        // A vehicle drawn where a later car starts is left out, with a cell to spare; the families
        // keep the first car clear themselves, so a one-car scenario loses nothing here.
        std::erase_if(vehicles, [this](const Vehicle& v) {
            for (std::size_t i = 1; i < driven.size(); ++i) {
                const double reach = (Telemetry::parameters(driven[i]).size + Telemetry::size(v)) / 2 + 1;
                if (driven[i].getLocation().isWithin(v.getLocation(), reach)) return true;
            }
            return false;
        });
        return Processor(Road(std::move(lanes), std::move(signs)), std::move(driven),
                         std::move(vehicles), timeLimit);
    }

private:
    std::vector<Lane> lanes;
    std::vector<TrafficSign> signs;
    std::vector<Vehicle> vehicles;
    std::vector<Car> driven;
};

inline constexpr Sketch::Figures everyday{.minSpeed = {10, 30},
                                   .forwardMax = {80, 120},
                                   .reverseMax = {40, 60},
                                   .acceleration = {5, 15},
                                   .deceleration = {15, 30},
                                   .rotation = {8, 15}};
inline constexpr Sketch::Figures careful{.minSpeed = {5, 10},
                                  .forwardMax = {30, 50},
                                  .reverseMax = {20, 40},
                                  .acceleration = {3, 8},
                                  .deceleration = {10, 20},
                                  .rotation = {10, 20}};

}  // namespace roadsim::sketch
