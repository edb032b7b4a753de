#include "world/vector2.hpp"

#include <cmath>

namespace roadsim {

double Vector2::length() const { return std::sqrt(x * x + y * y); }

Vector2 Vector2::normalized() const {
    const double l = length();
    return {x / l, y / l};
}

bool Vector2::isWithin(const Vector2& other, double distance) const {
    const double dx = x - other.x;
    const double dy = y - other.y;
    return distance * distance >= dx * dx + dy * dy;
}

Vector2 Vector2::addScaled(const Vector2& v, double k) const { return {x + v.x * k, y + v.y * k}; }

Vector2 Vector2::rotated(double angle) const {
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    return {x * c - y * s, x * s + y * c};
}

}  // namespace roadsim
