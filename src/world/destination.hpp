#pragma once
// The zone the car has to reach: a centre and a diameter.

#include "world/vector2.hpp"

namespace roadsim {

struct Destination {
    Vector2 point;
    double size = 0.0;
};

}  // namespace roadsim
