/*
 * Checks the flat array of floats that describes a scene from the car's own point of view and,
 * separately, how far a ray runs over a set of lanes. The array holds the car's figures, the
 * destination, a fixed number of vehicle rows and then the rays, so tests reach a field by adding
 * up the sizes of the parts before it. Observation tests build a car with headed(), pass it
 * through observe() and compare fields scaled by the range constants.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "learn/ego_observation.hpp"
#include "scene.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int carAt = 0;
constexpr int destinationAt = egoCarFields;
// The rays have no constant of their own, because they start after shape.vehicles rows and so move
// with the shape in use.
constexpr int vehiclesAt = egoCarFields + egoDestinationFields;

Car headed(Vector2 location, Vector2 heading, Destination destination = {{900, 900}, 2}) {
    Car car = scene::car(location, scene::figures(), destination);
    TestAccess::setDirection(car, heading);
    return car;
}

std::vector<float> observe(const EgoShape& shape, const std::vector<Lane>& lanes, const Car& car,
                           const std::vector<Vehicle>& seen = {}) {
    // One float past the end, to catch a write beyond egoSize.
    std::vector<float> out(static_cast<std::size_t>(egoSize(shape)) + 1, 42.0f);
    observeEgo(shape, Road(lanes, {}), car, seen, out.data());
    // The fill of 42 lies outside [-1, 1], so a figure left unwritten also shows up in the
    // callers' comparisons. EXPECT is used because gtest's fatal ASSERT macros need a function
    // returning void.
    EXPECT_EQ(out.back(), 42.0f);
    out.pop_back();
    return out;
}

struct RayCase {
    std::string name;
    std::vector<Lane> lanes;
    Vector2 from;
    Vector2 direction;
    double expected;

    // gtest finds this by argument-dependent lookup and prints the case name instead of the raw
    // bytes.
    friend void PrintTo(const RayCase& c, std::ostream* os) { *os << c.name; }
};

class FreeDistanceTest : public testing::TestWithParam<RayCase> {};

TEST_P(FreeDistanceTest, EndsWhereTheUnionOfLanesEnds) {
    const RayCase& c = GetParam();
    EXPECT_NEAR(freeDistance(c.lanes, c.from, c.direction, 30), c.expected, 1e-12);
}

// Gives a direction of length 1 at 45 degrees: climbing 6 cells takes 6 / (sqrt2 / 2) = 6 * sqrt2,
// about 8.49, along the ray.
const double diagonal = std::numbers::sqrt2 / 2;

// Rays are cut at 30: "ahead" has 90 cells of lane left and "corner" 35, yet both give 30. In
// "chain" the ray from x = 5 passes lanes ending at 12, 15 and 16, giving 11; a single pass in
// list order would stop at 15, since the last lane needed is listed first. A start outside the
// lanes gives 0 even if the ray would enter one later, as in "off the road".
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeDistanceTest,
    testing::Values(
        RayCase{"ahead", {Lane({0, 0}, {100, 10})}, {10, 5}, {1, 0}, 30},
        RayCase{"behind", {Lane({0, 0}, {100, 10})}, {10, 5}, {-1, 0}, 10},
        RayCase{"across", {Lane({0, 0}, {100, 10})}, {10, 4}, {0, 1}, 6},
        RayCase{"diagonal", {Lane({0, 0}, {100, 10})}, {10, 4}, {diagonal, diagonal}, 6 * std::numbers::sqrt2},
        // Lanes that touch make one road; the order of the lanes does not matter.
        RayCase{"touching", {Lane({0, 10}, {100, 10}), Lane({0, 0}, {100, 10})}, {10, 5}, {0, 1}, 15},
        RayCase{"overlapping", {Lane({0, 8}, {100, 10}), Lane({0, 0}, {100, 10})}, {10, 5}, {0, 1}, 13},
        RayCase{"gap", {Lane({0, 10.5}, {100, 10}), Lane({0, 0}, {100, 10})}, {10, 5}, {0, 1}, 5},
        // A lane that starts further along the ray, reached only through another.
        RayCase{"chain", {Lane({14, 0}, {2, 10}), Lane({0, 0}, {12, 10}), Lane({11, 0}, {4, 10})},
                {5, 5}, {1, 0}, 11},
        RayCase{"corner", {Lane({0, 0}, {20, 10}), Lane({10, 0}, {10, 40})}, {15, 5}, {0, 1}, 30},
        RayCase{"on the edge, outwards", {Lane({0, 0}, {100, 10})}, {10, 10}, {0, 1}, 0},
        RayCase{"on the edge, inwards", {Lane({0, 0}, {100, 10})}, {10, 10}, {0, -1}, 10},
        RayCase{"off the road", {Lane({0, 0}, {100, 10})}, {10, 12}, {0, -1}, 0},
        RayCase{"no lanes", {}, {10, 5}, {1, 0}, 0},
        RayCase{"a lane of negative extent holds nothing", {Lane({10, 10}, {-10, -10})}, {5, 5}, {1, 0}, 0},
        RayCase{"from NaN", {Lane({0, 0}, {100, 10})}, {nan, 5}, {1, 0}, 0}),
    [](const testing::TestParamInfo<RayCase>& info) {
        std::string name;
        // gtest allows only letters, digits and underscores in test names. The cast matters
        // because isalnum is undefined for negative char values.
        for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(EgoObservationTest, RaysTurnWithTheCar) {
    // On a lane 10 wide, 4 cells from its lower edge, heading +y: ray 0 runs up the lane's
    // width, ray 1 (a quarter turn towards +y from the heading) runs towards -x.
    const EgoShape shape{.vehicles = 1, .rays = 4};
    // The heading has length 3, so these distances come out right only if it is normalised first.
    const std::vector<float> out = observe(shape, {Lane({0, 0}, {100, 10})}, headed({20, 4}, {0, 3}));
    // One vehicle row precedes the rays even though no vehicle is seen.
    const float* rays = out.data() + vehiclesAt + egoVehicleFields;
    EXPECT_NEAR(rays[0], 6 / egoSightRange, 1e-6);
    EXPECT_NEAR(rays[1], 20 / egoSightRange, 1e-6);
    EXPECT_NEAR(rays[2], 4 / egoSightRange, 1e-6);
    // Ray 3 runs towards +x with 80 cells of lane ahead, and a reading of 1 means the view is
    // clear for the whole sight range.
    EXPECT_NEAR(rays[3], 1.0, 1e-6);
}

TEST(EgoObservationTest, NearestVehiclesFirstInTheCarsFrame) {
    // The car heads +y; in its frame +x is the world's +y and +y the world's -x.
    const Car car = headed({50, 5}, {0, 2});
    // Listed out of order, at distances 20, 3 and 10; with two rows, "far" must be the one
    // dropped.
    const std::vector<Vehicle> seen{
        Vehicle("far", {50, 25}, 3, {0, 1}, 0.5),
        Vehicle("near", {47, 5}, 1, {1, 0}, 0.2),
        Vehicle("middle", {50, 15}, 2, {0, 0}, 0),
    };
    const std::vector<float> out = observe({.vehicles = 2, .rays = 1}, scene::oneLane(), car, seen);
    const float* near = out.data() + vehiclesAt;
    const float* middle = near + egoVehicleFields;
    // The world offset (-3, 0) becomes (0, 3) in the car's frame, the velocity (0.2, 0) becomes
    // (0, -0.2) and the heading (1, 0) becomes (0, -1).
    const std::vector<float> nearExpected{1, 0, float(3 / egoSightRange), 0, float(-0.2 / egoSpeedRange),
                                          0, -1, float(1 / egoSizeRange)};
    const std::vector<float> middleExpected{1, float(10 / egoSightRange), 0, 0, 0, 0, 0,
                                            float(2 / egoSizeRange)};
    for (int i = 0; i < egoVehicleFields; ++i) {
        EXPECT_NEAR(near[i], nearExpected[static_cast<std::size_t>(i)], 1e-6) << "near, field " << i;
        EXPECT_NEAR(middle[i], middleExpected[static_cast<std::size_t>(i)], 1e-6) << "middle, field " << i;
    }
}

TEST(EgoObservationTest, RowsBeyondTheSeenVehiclesAreZero) {
    const std::vector<float> out =
        observe({.vehicles = 3, .rays = 2}, scene::oneLane(), headed({50, 5}, {1, 0}),
                {Vehicle("v", {52, 5}, 1, {1, 0}, 0.2)});
    // Covers rows 1 and 2 and stops before the rays, which need not be zero.
    for (int i = vehiclesAt + egoVehicleFields; i < vehiclesAt + 3 * egoVehicleFields; ++i) {
        EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    }
    EXPECT_EQ(out[vehiclesAt], 1.0f);
}

TEST(EgoObservationTest, CarAndDestination) {
    Car car = headed({50, 5}, {-1, 0}, {{47, 6}, 2.5});
    TestAccess::setSpeed(car, -0.5);
    car.setGear(Gear::Reverse);
    car.setThrottle(0.25);
    car.setSteering(-1);
    const std::vector<float> out = observe({.vehicles = 1, .rays = 1}, scene::oneLane(), car);
    // The world offset (-3, 1) appears twice, divided by two different ranges.
    const std::vector<float> expected{float(-0.5 / egoSpeedRange), 0, -1, 0.25f, 0, -1,
                                      // Heading -x: the destination 3 ahead and 1 to the right.
                                      float(3 / egoDestinationRange), float(-1 / egoDestinationRange),
                                      float(3 / egoDestinationNear), float(-1 / egoDestinationNear),
                                      float(2.5 / egoSizeRange)};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(out[carAt + i], expected[i], 1e-6) << i;

    TestAccess::setSpeed(car, 0);
    // Field 1 was 0 at speed -0.5 and turns 1 at rest, with gear and throttle unchanged.
    EXPECT_EQ(observe({.vehicles = 1, .rays = 1}, scene::oneLane(), car)[1], 1.0f);
}

TEST(EgoObservationTest, EveryFigureStaysWithinItsRangeAndNaNIsZero) {
    // Far, fast, huge and NaN figures, and a heading of length 0.
    Car car = headed({50, 5}, {0, 0}, {{1e9, -1e9}, 1e9});
    TestAccess::setSpeed(car, 1e9);
    // The NaN vehicle is listed first, so keeping the input order would fail the checks below.
    const std::vector<Vehicle> seen{Vehicle("nan", {nan, nan}, nan, {nan, 0}, nan),
                                    Vehicle("huge", {1e9, -1e9}, 1e9, {1e9, -1e9}, 1e9)};
    const std::vector<float> out = observe({.vehicles = 3, .rays = 8}, scene::oneLane(), car, seen);
    for (float v : out) {
        // NaN fails both comparisons, so this rejects it as well as values out of range.
        EXPECT_TRUE(-1.0f <= v && v <= 1.0f) << v;
    }
    // The vehicle at a NaN distance comes after the one at a finite distance.
    EXPECT_EQ(out[vehiclesAt + 1], 1.0f);
    EXPECT_EQ(out[vehiclesAt + egoVehicleFields + 1], 0.0f);
}

}  // namespace
}  // namespace roadsim
