#pragma once
// An axis-aligned rectangle of road: its smallest corner and its extent along x and y.

#include "world/vector2.hpp"

namespace roadsim {

class Lane {
public:
    Lane(Vector2 location, Vector2 direction);

    Vector2 getLocation() const { return location; }
    Vector2 getDirection() const { return direction; }
    // The corner opposite the location: the location plus the extent.
    Vector2 farCorner() const { return {location.x + direction.x, location.y + direction.y}; }

private:
    Vector2 location;
    Vector2 direction;  // an extent, not a heading: never normalised
};

}  // namespace roadsim
