#pragma once
// The driven car: where it is and heads, where it must go, its figures and its controls.

#include "world/car_parameters.hpp"
#include "world/destination.hpp"
#include "world/gear.hpp"
#include "world/vector2.hpp"

namespace roadsim {

class Car {
public:
    // The argument order differs from the field order.
    Car(Vector2 location, Vector2 direction, Destination destination, CarParameters parameters);

    void setGear(Gear value) { gear = value; }
    void setSteering(double value);  // clamped to [-1, 1]
    void setThrottle(double value);  // clamped to [0, 1]
    void setBrake(double value);     // clamped to [0, 1]

    Vector2 getLocation() const { return location; }
    Destination getDestination() const { return destination; }
    double getSpeed() const { return speed; }

private:
    // The engine moves the car and turns its controls into motion.
    friend class Processor;
    friend struct Telemetry;
    friend struct TestAccess;

    Vector2 location;
    Destination destination;
    CarParameters parameters;
    double speed = 0.0;
    Vector2 direction;  // not normalised: its length scales every move
    Gear gear = Gear::Neutral;
    double steering = 0.0;
    double throttle = 0.0;
    double brake = 0.0;
};

}  // namespace roadsim
