#pragma once
// Another road user: a round body moving in a straight line at a constant speed.

#include <string>

#include "world/vector2.hpp"

namespace roadsim {

class Vehicle {
public:
    // The argument order is the scenario's, not the field order.
    Vehicle(std::string id, Vector2 location, double size, Vector2 direction, double speed);

    Vector2 getLocation() const { return location; }

private:
    friend class Processor;
    friend struct Telemetry;
    friend struct TestAccess;

    std::string id;
    Vector2 location;
    Vector2 direction;
    double speed;
    double size;  // a diameter
};

}  // namespace roadsim
