/*
 * Keeps the corner and extent exactly as given, negative extents included.
 */
#include "world/lane.hpp"

namespace roadsim {

Lane::Lane(Vector2 location, Vector2 direction) : location(location), direction(direction) {}

}  // namespace roadsim
