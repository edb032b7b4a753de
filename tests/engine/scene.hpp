#pragma once
// Small worlds for engine tests: a car with plain figures on one lane, plus what a test adds.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/processor.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/vehicle.hpp"

namespace roadsim::scene {

inline CarParameters figures() {
    return {.size = 2,
            .visibleRange = 30,
            .minSpeed = 0.1,
            .forwardMaxSpeed = 1,
            .reverseMaxSpeed = 0.5,
            .forwardAccelerationRate = 0.1,
            .reverseAccelerationRate = 0.1,
            .decelerationRate = 0.2,
            .rotationRate = 0.1};
}

// The car stands at rest at `location`, heading +x, far from its destination unless told.
inline Car car(Vector2 location, CarParameters parameters = figures(),
               Destination destination = {{900, 900}, 2}) {
    return Car(location, {1, 0}, destination, parameters);
}

inline Vehicle vehicle(Vector2 location, double size = 1, Vector2 direction = {0, 0},
                       double speed = 0) {
    return Vehicle("v", location, size, direction, speed);
}

// The lane of the worked example: x in [0, 100], y in [0, 10].
inline std::vector<Lane> oneLane() { return {Lane({0, 0}, {100, 10})}; }

inline Processor processor(Car car, std::vector<Vehicle> vehicles = {},
                           std::vector<Lane> lanes = oneLane(), std::int32_t timeLimit = 10) {
    return Processor(Road(std::move(lanes), {}), std::move(car), std::move(vehicles), timeLimit);
}

}  // namespace roadsim::scene
