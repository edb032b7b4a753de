#pragma once
// Test-only window onto the private fields of Car, Vehicle, TrafficSign and Processor.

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

struct TestAccess {
    // Car: the controls and motion that only the engine reads.
    static Gear gear(const Car& car) { return car.gear; }
    static double steering(const Car& car) { return car.steering; }
    static double throttle(const Car& car) { return car.throttle; }
    static double brake(const Car& car) { return car.brake; }
    static double speed(const Car& car) { return car.speed; }
    static Vector2 direction(const Car& car) { return car.direction; }
    static const CarParameters& parameters(const Car& car) { return car.parameters; }

    // Car fixtures: put the car in motion or somewhere without running the engine.
    static void setSpeed(Car& car, double value) { car.speed = value; }
    static void setDirection(Car& car, Vector2 value) { car.direction = value; }
    static void setLocation(Car& car, Vector2 value) { car.location = value; }

    // Vehicle.
    static const std::string& id(const Vehicle& vehicle) { return vehicle.id; }
    static Vector2 direction(const Vehicle& vehicle) { return vehicle.direction; }
    static double speed(const Vehicle& vehicle) { return vehicle.speed; }
    static double size(const Vehicle& vehicle) { return vehicle.size; }

    // TrafficSign: the value is kept with the sign, though nothing reads it yet.
    static double value(const TrafficSign& sign) { return sign.value; }

    // Processor.
    static const Road& road(const Processor& processor) { return processor.road; }
    static Car& car(Processor& processor) { return processor.car; }
    static const Car& car(const Processor& processor) { return processor.car; }
    static std::vector<Vehicle>& vehicles(Processor& processor) { return processor.vehicles; }
    static const std::vector<Vehicle>& vehicles(const Processor& processor) {
        return processor.vehicles;
    }
    static std::int32_t timeLimit(const Processor& processor) { return processor.timeLimit; }
};

}  // namespace roadsim
