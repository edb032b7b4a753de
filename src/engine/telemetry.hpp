#pragma once
// Read-only access to what only the engine reads (the car's heading and controls, the other
// vehicles), for tools that report on a run. Nothing here changes the world.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/processor.hpp"
#include "world/car.hpp"
#include "world/car_parameters.hpp"
#include "world/gear.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vector2.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

struct Telemetry {
    static Vector2 heading(const Car& car) { return car.direction; }
    static Gear gear(const Car& car) { return car.gear; }
    static double throttle(const Car& car) { return car.throttle; }
    static double brake(const Car& car) { return car.brake; }
    static double steering(const Car& car) { return car.steering; }
    static const CarParameters& parameters(const Car& car) { return car.parameters; }

    static const std::string& id(const Vehicle& vehicle) { return vehicle.id; }
    static Vector2 heading(const Vehicle& vehicle) { return vehicle.direction; }
    static double speed(const Vehicle& vehicle) { return vehicle.speed; }
    static double size(const Vehicle& vehicle) { return vehicle.size; }

    // Kept with the sign for the scenario writer; the engine never reads it.
    static double value(const TrafficSign& sign) { return sign.value; }

    // The first car: the one car of a one-car world.
    static const Car& car(const Processor& processor) { return processor.cars.front(); }
    static const Road& road(const Processor& processor) { return processor.road; }
    static const std::vector<Vehicle>& vehicles(const Processor& processor) {
        return processor.vehicles;
    }
    static std::int32_t timeLimit(const Processor& processor) { return processor.timeLimit; }
};

}  // namespace roadsim
