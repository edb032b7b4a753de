/*
 * Builds a car that stands still in neutral with its controls released, and bounds each control as
 * it is set: steering of 1.7 is stored as 1.
 */
#include "world/car.hpp"

#include "world/clamp_keeping_nan.hpp"

namespace roadsim {

Car::Car(Vector2 location, Vector2 direction, Destination destination, CarParameters parameters)
    : location(location), destination(destination), parameters(parameters), direction(direction) {}

void Car::setSteering(double value) { steering = clampKeepingNaN(value, -1.0, 1.0); }
void Car::setThrottle(double value) { throttle = clampKeepingNaN(value, 0.0, 1.0); }
void Car::setBrake(double value) { brake = clampKeepingNaN(value, 0.0, 1.0); }

}  // namespace roadsim
