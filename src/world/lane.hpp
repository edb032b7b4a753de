#pragma once
// An axis-aligned rectangle of road: its smallest corner and its extent along x and y.

#include "world/vector2.hpp"

namespace roadsim {

class Lane {
public:
    Lane(Vector2 location, Vector2 direction);

    Vector2 getLocation() const { return location; }
    Vector2 getDirection() const { return direction; }

private:
    Vector2 location;
    Vector2 direction;  // an extent, not a heading: never normalised
};

}  // namespace roadsim
