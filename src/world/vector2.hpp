#pragma once
// A point, heading or extent in the plane of the world.

namespace roadsim {

struct Vector2 {
    double x = 0.0;
    double y = 0.0;

    double length() const;
    // No test for the zero vector: (0, 0) gives (NaN, NaN).
    Vector2 normalized() const;
    // Inclusive, and without a square root: a point exactly `distance` away is within.
    // Defined here, like addScaled, because the engine calls both for every vehicle every
    // tick and a call into another translation unit costs more than the work itself.
    bool isWithin(const Vector2& other, double distance) const {
        const double dx = x - other.x;
        const double dy = y - other.y;
        return distance * distance >= dx * dx + dy * dy;
    }
    Vector2 addScaled(const Vector2& v, double k) const { return {x + v.x * k, y + v.y * k}; }
    // Radians; a positive angle turns +x towards +y.
    Vector2 rotated(double angle) const;
};

}  // namespace roadsim
