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
    bool isWithin(const Vector2& other, double distance) const;
    Vector2 addScaled(const Vector2& v, double k) const;
    // Radians; a positive angle turns +x towards +y.
    Vector2 rotated(double angle) const;
};

}  // namespace roadsim
