#pragma once
// The zone the car has to reach: a centre and a diameter.

#include "world/vector2.hpp"

namespace roadsim {

struct Destination {
    Vector2 point;
    double size = 0.0;

    // The car arrives when it stands still within this distance of the point.
    double reach() const { return size / 2; }
};

}  // namespace roadsim
