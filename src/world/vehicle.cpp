/*
 * Keeps its values as given: the direction is not normalised here.
 */
#include "world/vehicle.hpp"

#include <utility>

namespace roadsim {

Vehicle::Vehicle(std::string id, Vector2 location, double size, Vector2 direction, double speed)
    : id(std::move(id)), location(location), direction(direction), speed(speed), size(size) {}

}  // namespace roadsim
