#pragma once
// Test-only window onto the private fields of Car, Vehicle, TrafficSign and Processor: what
// Telemetry reads, and the fixtures that put the world in a state without running the engine.

#include <vector>

#include "engine/processor.hpp"
#include "engine/telemetry.hpp"
#include "world/car.hpp"
#include "world/traffic_sign.hpp"
#include "world/vector2.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

struct TestAccess : Telemetry {
    using Telemetry::car;
    using Telemetry::speed;
    using Telemetry::vehicles;

    static double speed(const Car& car) { return car.speed; }

    // Car fixtures: put the car in motion or somewhere without running the engine.
    static void setSpeed(Car& car, double value) { car.speed = value; }
    static void setDirection(Car& car, Vector2 value) { car.direction = value; }
    static void setLocation(Car& car, Vector2 value) { car.location = value; }

    // TrafficSign: the value is kept with the sign, though nothing reads it yet.
    static double value(const TrafficSign& sign) { return sign.value; }

    // Processor: the world to change.
    static Car& car(Processor& processor) { return processor.cars.front(); }
    static std::vector<Vehicle>& vehicles(Processor& processor) { return processor.vehicles; }
};

}  // namespace roadsim
