/*
 * Pins down the numeric behaviour of Vector2: distance tests, normalizing, scaled steps and
 * rotation. A table drives the distance checks, and the other tests work through single values.
 * Comparisons are exact where no rounding is expected and allow a tolerance where trigonometry or
 * repeated steps bring in error.
 */
#include "world/vector2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace roadsim {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One row of the distance table: whether a.isWithin(b, distance) should equal within. The name
// appears only in the failure message.
struct WithinCase {
    const char* name;
    Vector2 a;
    Vector2 b;
    double distance;
    bool within;
};

// Most rows use the 3-4-5 triangle: 9 + 16 = 25, so the points lie exactly 5 apart and the bound
// can be tested without rounding. Any NaN, in a point or in the distance, must give false.
const WithinCase withinCases[] = {
    {"same point, zero distance", {2, 3}, {2, 3}, 0.0, true},
    {"exactly at the distance", {0, 0}, {3, 4}, 5.0, true},
    {"exactly at the distance, other way round", {3, 4}, {0, 0}, 5.0, true},
    {"exactly at the distance on an axis", {10, 7}, {10, 7.5}, 0.5, true},
    {"a hair further", {0, 0}, {3, 4.000001}, 5.0, false},
    {"bound a hair shorter", {0, 0}, {3, 4}, 4.999999, false},
    {"negative distance acts as its size", {0, 0}, {3, 4}, -5.0, true},
    {"negative distance, too far", {0, 0}, {3, 4.1}, -5.0, false},
    {"NaN in the first point", {nan, 0}, {0, 0}, 100.0, false},
    {"NaN in the second point", {0, 0}, {0, nan}, 100.0, false},
    {"NaN distance", {0, 0}, {0, 0}, nan, false},
    {"infinite distance", {0, 0}, {1e100, 1e100}, std::numeric_limits<double>::infinity(), true},
};

TEST(Vector2Test, IsWithinIncludesItsBoundAndFailsOnNaN) {
    for (const WithinCase& c : withinCases) {
        EXPECT_EQ(c.a.isWithin(c.b, c.distance), c.within) << c.name;
    }
}

TEST(Vector2Test, NormalizedGivesUnitLengthAndNaNForZero) {
    const Vector2 unit = Vector2{3, 4}.normalized();
    EXPECT_DOUBLE_EQ(unit.x, 0.6);
    EXPECT_DOUBLE_EQ(unit.y, 0.8);
    EXPECT_DOUBLE_EQ((Vector2{3, 4}.length()), 5.0);

    // A zero vector has no direction, so the result is NaN in both parts rather than zero, and
    // callers must rule out zero length first.
    const Vector2 zero = Vector2{0, 0}.normalized();
    EXPECT_TRUE(std::isnan(zero.x));
    EXPECT_TRUE(std::isnan(zero.y));
}

TEST(Vector2Test, AddScaledStepsAlongTheVector) {
    const Vector2 p{1.5, -2};
    const Vector2 v{2, 3};

    const Vector2 same = p.addScaled(v, 0);
    EXPECT_EQ(same.x, 1.5);
    EXPECT_EQ(same.y, -2);

    // A negative factor steps backwards: 1.5 - 2 = -0.5 and -2 - 3 = -5.
    const Vector2 back = p.addScaled(v, -1);
    EXPECT_DOUBLE_EQ(back.x, -0.5);
    EXPECT_DOUBLE_EQ(back.y, -5);

    const Vector2 forward = p.addScaled(v, 0.5);
    EXPECT_DOUBLE_EQ(forward.x, 2.5);
    EXPECT_DOUBLE_EQ(forward.y, -0.5);

    // The operands stay as they were.
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(v.y, 3);
}

TEST(Vector2Test, RotatedTurnsPlusXTowardsPlusYAndKeepsLength) {
    const Vector2 unchanged = Vector2{2, -3}.rotated(0);
    EXPECT_EQ(unchanged.x, 2);
    EXPECT_EQ(unchanged.y, -3);

    const Vector2 quarter = Vector2{1, 0}.rotated(std::numbers::pi / 2);
    // The double nearest to pi / 2 is not exact, so its cosine is a tiny nonzero number; a
    // relative comparison with 0 would fail, hence the absolute tolerance.
    EXPECT_NEAR(quarter.x, 0, 1e-15);
    EXPECT_DOUBLE_EQ(quarter.y, 1);

    const Vector2 back = Vector2{1, 0}.rotated(-std::numbers::pi / 2);
    EXPECT_NEAR(back.x, 0, 1e-15);
    EXPECT_DOUBLE_EQ(back.y, -1);

    // A heading turned many times keeps the length it started with; nothing rescales it.
    Vector2 heading{2, 0};
    for (int i = 0; i < 1000; ++i) heading = heading.rotated(0.1);
    EXPECT_NEAR(heading.length(), 2.0, 1e-12);
}

}  // namespace
}  // namespace roadsim
