#include "world/car.hpp"

namespace roadsim {

namespace {

// Keeps NaN as it is: neither comparison holds for it.
double clamp(double value, double lo, double hi) {
    if (hi < value) return hi;
    if (value < lo) return lo;
    return value;
}

}  // namespace

Car::Car(Vector2 location, Vector2 direction, Destination destination, CarParameters parameters)
    : location(location), destination(destination), parameters(parameters), direction(direction) {}

void Car::setSteering(double value) { steering = clamp(value, -1.0, 1.0); }
void Car::setThrottle(double value) { throttle = clamp(value, 0.0, 1.0); }
void Car::setBrake(double value) { brake = clamp(value, 0.0, 1.0); }

}  // namespace roadsim
