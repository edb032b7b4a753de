/*
 * Checks what the engine judges from positions, sizes and speed: which vehicles the car sees,
 * whether it is crashed or off the road, and whether it has arrived. Each test builds a small
 * world through scene::processor, asks one or two of these questions and compares the answers,
 * mostly without running a tick. The table-driven tests build a fresh processor for each row, so
 * no row can affect the next. Many rows sit exactly on a limit or a hair beyond it, which fixes
 * the limits as inclusive.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/processor.hpp"
#include "scene.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

// Every ordered comparison with NaN is false. The NaN rows therefore expect "not seen", "not
// touching", "not on a lane" and "not arrived", which a test written as distance <= limit gives
// and one written as !(distance > limit) would not.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Keeps the order and any repeats, so comparing the result with a list checks those too.
std::vector<std::string> idsOf(const std::vector<Vehicle>& vehicles) {
    std::vector<std::string> ids;
    for (const Vehicle& vehicle : vehicles) ids.push_back(TestAccess::id(vehicle));
    return ids;
}

// The diagonal vehicle is 18 and 24 cells off, and sqrt(324 + 576) is exactly 30, so it counts.
// The large one has its centre 30.000001 away and is left out, although with size 3 its near side
// is only about 28.5 away.
TEST(VisibleVehiclesTest, RangeIsInclusiveAndCountsCentresOnly) {
    // The car at (50, 5) sees 30 cells around it.
    Processor processor = scene::processor(
        scene::car({50, 5}),
        {Vehicle("ahead-at-range", {80, 5}, 1, {0, 0}, 0),
         Vehicle("past-range-but-large", {80.000001, 5}, 3, {0, 0}, 0),
         Vehicle("diagonal-at-range", {68, 29}, 1, {0, 0}, 0),
         Vehicle("behind-at-range", {20, 5}, 1, {0, 0}, 0),
         Vehicle("far", {500, 500}, 3, {0, 0}, 0),
         Vehicle("on-the-car", {50, 5}, 1, {0, 0}, 0),
         Vehicle("nan", {nan, 5}, 1, {0, 0}, 0)});

    std::vector<Vehicle> visible;
    processor.updateVisibleVehicles(visible);

    // The expected order is the order in which the vehicles were given. The car heads +x, so
    // "behind-at-range" shows that sight does not depend on heading.
    EXPECT_EQ(idsOf(visible), (std::vector<std::string>{"ahead-at-range", "diagonal-at-range",
                                                        "behind-at-range", "on-the-car"}));
}

TEST(VisibleVehiclesTest, RefillsTheListWithCopiesFromScratch) {
    Processor processor = scene::processor(
        scene::car({50, 5}), {Vehicle("a", {60, 5}, 1, {1, 0}, 1), Vehicle("b", {70, 5}, 2, {1, 0}, 1)});
    // As many stale entries as there are vehicles in sight: appending would leave four entries,
    // and keeping the old ones would show in the ids.
    std::vector<Vehicle> visible{Vehicle("stale", {0, 0}, 1, {0, 0}, 0),
                                 Vehicle("stale", {0, 0}, 1, {0, 0}, 0)};

    processor.updateVisibleVehicles(visible);
    // An ASSERT, because the lines below index into the list and must not run if it is shorter.
    ASSERT_EQ(idsOf(visible), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(TestAccess::size(visible[1]), 2);

    // Copies: they stay where the vehicles stood when the list was filled.
    processor.moveAll();
    // Vehicle "a" heads +x at speed 1, so one move takes the processor's own vehicle from 60 to 61
    // while the copy stays at 60.
    EXPECT_EQ(visible[0].getLocation().x, 60);
    EXPECT_EQ(TestAccess::vehicles(processor)[0].getLocation().x, 61);
}

TEST(VisibleVehiclesTest, NoVehiclesLeavesTheListEmpty) {
    Processor processor = scene::processor(scene::car({50, 5}));
    std::vector<Vehicle> visible{Vehicle("stale", {50, 5}, 1, {0, 0}, 0)};
    processor.updateVisibleVehicles(visible);
    EXPECT_TRUE(visible.empty());
    EXPECT_TRUE(processor.isCarValid());
}

// Two bodies touch when their centres are at most half the sum of their sizes apart: 1.5 for sizes
// 2 and 1, 2.5 for sizes 2 and 3. The diagonal row has offsets 1.5 and 2, again exactly 2.5. The
// car is on the lane in each row, so only contact can make `valid` false.
struct ContactCase {
    const char* name;
    Vector2 vehicleAt;
    double vehicleSize;
    bool valid;
};

// The car has size 2 at (50, 5), in the middle of the lane.
const ContactCase contactCases[] = {
    {"touching at 1.5 with sizes 2 and 1", {51.5, 5}, 1, false},
    {"touching at 2.5 on a diagonal", {51.5, 7}, 3, false},
    {"clear at 1.51", {51.51, 5}, 1, true},
    {"touching at 2.5 with sizes 2 and 3", {50, 7.5}, 3, false},
    {"clear at 2.51 with sizes 2 and 3", {50, 7.51}, 3, true},
    {"on the car's spot", {50, 5}, 1, false},
    {"NaN position never touches", {nan, 5}, 1, true},
};

TEST(CarValidTest, TouchingAVehicleIsACrashEvenOnTheRoad) {
    for (const ContactCase& c : contactCases) {
        // The distant vehicle comes first, so the check has to go on past a clear vehicle to find
        // the touching one.
        Processor processor = scene::processor(
            scene::car({50, 5}), {scene::vehicle({300, 300}), scene::vehicle(c.vehicleAt, c.vehicleSize)});
        EXPECT_EQ(processor.isCarValid(), c.valid) << c.name;
    }
}

TEST(CarValidTest, ContactCountsVehiclesTheCarCannotSee) {
    CarParameters shortSighted = scene::figures();
    shortSighted.visibleRange = 1;
    // The vehicle is 1.5 away: beyond the sight range of 1, yet exactly at contact distance for
    // sizes 2 and 1. Contact must therefore be judged on the processor's own vehicles, not on the
    // visible list.
    Processor processor = scene::processor(scene::car({50, 5}, shortSighted), {scene::vehicle({51.5, 5})});
    std::vector<Vehicle> visible;
    processor.updateVisibleVehicles(visible);
    EXPECT_TRUE(visible.empty());
    EXPECT_FALSE(processor.isCarValid());
}

struct LaneCase {
    const char* name;
    std::vector<Lane> lanes;
    Vector2 carAt;
    bool onRoad;
};

// Lane takes a corner and an extent, not two corners: Lane({10, 0}, {10, 10}) covers x from 10 to
// 20. These lists must stay above laneCases, which copies them while it is initialised, in order
// of definition.
const std::vector<Lane> wide{Lane({0, 0}, {100, 10})};
const std::vector<Lane> touching{Lane({0, 0}, {10, 10}), Lane({10, 0}, {10, 10})};
// Leaves x between 10 and 20 uncovered, so a check against one box around all lanes would wrongly
// accept a car at 15.
const std::vector<Lane> gapped{Lane({0, 0}, {10, 10}), Lane({20, 0}, {10, 10})};
const std::vector<Lane> overlapping{Lane({0, 0}, {10, 10}), Lane({5, 5}, {10, 10})};

const LaneCase laneCases[] = {
    {"inside", wide, {50, 5}, true},
    {"corner (0, 0)", wide, {0, 0}, true},
    {"corner (100, 0)", wide, {100, 0}, true},
    {"corner (0, 10)", wide, {0, 10}, true},
    {"far corner (100, 10)", wide, {100, 10}, true},
    {"bottom edge", wide, {50, 0}, true},
    {"top edge", wide, {50, 10}, true},
    {"left edge", wide, {0, 5}, true},
    {"right edge", wide, {100, 5}, true},
    {"past the far end (101, 5)", wide, {101, 5}, false},
    {"above (50, -1)", wide, {50, -1}, false},
    {"a hair past the far end", wide, {100.000001, 5}, false},
    {"a hair before the start", wide, {-0.000001, 5}, false},
    {"a hair past the width", wide, {50, 10.000001}, false},
    {"NaN position", wide, {nan, 5}, false},
    {"point lane, on its point", {Lane({5, 5}, {0, 0})}, {5, 5}, true},
    {"point lane, beside it", {Lane({5, 5}, {0, 0})}, {5.000001, 5}, false},
    {"segment lane, on it", {Lane({0, 5}, {10, 0})}, {3, 5}, true},
    {"segment lane, just off it", {Lane({0, 5}, {10, 0})}, {3, 5.000001}, false},
    {"no lanes at all", {}, {0, 0}, false},
    {"shared edge of two lanes", touching, {10, 5}, true},
    {"second of two lanes", gapped, {25, 5}, true},
    {"gap between two lanes", gapped, {15, 5}, false},
    {"overlap of two lanes", overlapping, {7, 7}, true},
    {"only in the second, overlapping lane", overlapping, {14, 14}, true},
};

TEST(CarValidTest, CarCentreMustLieOnSomeLaneBoundsIncluded) {
    for (const LaneCase& c : laneCases) {
        // With no vehicles, isCarValid depends on the lanes alone.
        Processor processor = scene::processor(scene::car(c.carAt), {}, c.lanes);
        EXPECT_EQ(processor.isCarValid(), c.onRoad) << c.name;
    }
}

// A car of size 3 reaches 1.5 from its centre. On the corner much of it hangs over the edge and it
// is still valid; at x = 100.5 part of it is still over the lane, but the centre is not, so it is
// invalid.
TEST(CarValidTest, CarSizeDoesNotWidenTheRoad) {
    CarParameters large = scene::figures();
    large.size = 3;
    EXPECT_TRUE(scene::processor(scene::car({100, 10}, large)).isCarValid());
    EXPECT_FALSE(scene::processor(scene::car({100.5, 10}, large)).isCarValid());
}

// Arrival needs a centre distance of at most half the destination size and a speed equal to zero.
// The diagonal row is 0.75 and 1 off, so 1.25 away, half of 2.5. A speed of 0.01 fails although it
// is below the minSpeed of 0.1, while -0.0 compares equal to 0 and passes.
struct ArrivalCase {
    const char* name;
    double destinationSize;  // the destination's centre is (90, 5)
    Vector2 carAt;
    double speed;
    bool arrived;
};

const ArrivalCase arrivalCases[] = {
    {"at rest on the point", 2, {90, 5}, 0, true},
    {"at rest exactly size/2 away", 2, {91, 5}, 0, true},
    {"at rest exactly size/2 away on a diagonal", 2.5, {90.75, 6}, 0, true},
    {"at rest just outside", 2, {91.000001, 5}, 0, false},
    {"on the point, creeping forwards", 2, {90, 5}, 0.01, false},
    {"on the point, creeping backwards", 2, {90, 5}, -0.01, false},
    {"on the point, negative zero speed", 2, {90, 5}, -0.0, true},
    {"on the point, NaN speed", 2, {90, 5}, nan, false},
    {"NaN position", 2, {nan, 5}, 0, false},
};

TEST(ArrivalTest, CarMustStandStillWithinHalfTheDestinationSize) {
    for (const ArrivalCase& c : arrivalCases) {
        Processor processor = scene::processor(scene::car(c.carAt, scene::figures(), {{90, 5}, c.destinationSize}));
        // The car is built at rest; writing the speed directly avoids a tick, which would also
        // move it.
        TestAccess::setSpeed(TestAccess::car(processor), c.speed);
        EXPECT_EQ(processor.hasArrived(), c.arrived) << c.name;
    }
}

}  // namespace
}  // namespace roadsim
