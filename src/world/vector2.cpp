/*
 * Holds the vector operations that need a square root or trigonometry; each returns a new value.
 */
#include "world/vector2.hpp"

#include <cmath>

namespace roadsim {

double Vector2::length() const { return std::sqrt(x * x + y * y); }

Vector2 Vector2::normalized() const {
    const double l = length();
    return {x / l, y / l};
}

Vector2 Vector2::rotated(double angle) const {
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    // (1, 0) turned by pi/2 gives (0, 1), up to rounding.
    return {x * c - y * s, x * s + y * c};
}

}  // namespace roadsim
