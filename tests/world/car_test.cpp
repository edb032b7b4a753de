/*
 * Checks what a Car holds right after construction and what its control setters store, without
 * running the engine. Private fields are read through TestAccess. The clamping and NaN tests share
 * one table of setter and getter pairs, and every test starts from the same makeCar() fixture.
 */
#include "world/car.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_access.hpp"

namespace roadsim {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

CarParameters figures() {
    return {.size = 2,
            .visibleRange = 30,
            .minSpeed = 0.1,
            .forwardMaxSpeed = 1,
            .reverseMaxSpeed = 0.5,
            .forwardAccelerationRate = 0.1,
            .reverseAccelerationRate = 0.2,
            .decelerationRate = 0.3,
            .rotationRate = 0.4};
}

// The heading (3, 4) has length 5 on purpose of the checks below: normalising it would give (0.6,
// 0.8) and fail them.
Car makeCar() { return Car({5, 6}, {3, 4}, {{90, 5}, 2.5}, figures()); }

TEST(CarTest, NewCarStandsInNeutralWithControlsReleased) {
    const Car car = makeCar();
    EXPECT_EQ(car.getSpeed(), 0);
    EXPECT_EQ(TestAccess::gear(car), Gear::Neutral);
    EXPECT_EQ(TestAccess::steering(car), 0);
    EXPECT_EQ(TestAccess::throttle(car), 0);
    EXPECT_EQ(TestAccess::brake(car), 0);
}

TEST(CarTest, StoresConstructorArgumentsUnchanged) {
    const Car car = makeCar();
    EXPECT_EQ(car.getLocation().x, 5);
    EXPECT_EQ(car.getLocation().y, 6);
    // The heading is kept as given, not normalised.
    EXPECT_EQ(TestAccess::heading(car).x, 3);
    EXPECT_EQ(TestAccess::heading(car).y, 4);
    EXPECT_EQ(car.getDestination().point.x, 90);
    EXPECT_EQ(car.getDestination().point.y, 5);
    EXPECT_EQ(car.getDestination().size, 2.5);
    // Every figure differs from the others, so a mix-up of two fields shows.
    EXPECT_EQ(TestAccess::parameters(car), figures());
}

// Member and function pointers let one loop drive every control; `control` only labels a failure.
struct ControlCase {
    const char* control;
    void (Car::*set)(double);
    double (*get)(const Car&);
    double value;
    double stored;
};

// Steering is kept within -1 to 1, throttle and brake within 0 to 1. Each control has a value
// beyond either bound, both bounds themselves and one inside. Exact comparison works because the
// result is either the input or a bound.
const ControlCase controlCases[] = {
    {"steering", &Car::setSteering, &TestAccess::steering, 2.5, 1},
    {"steering", &Car::setSteering, &TestAccess::steering, -7, -1},
    {"steering", &Car::setSteering, &TestAccess::steering, -1, -1},
    {"steering", &Car::setSteering, &TestAccess::steering, 1, 1},
    {"steering", &Car::setSteering, &TestAccess::steering, -0.25, -0.25},
    {"throttle", &Car::setThrottle, &TestAccess::throttle, -0.2, 0},
    {"throttle", &Car::setThrottle, &TestAccess::throttle, 1, 1},
    {"throttle", &Car::setThrottle, &TestAccess::throttle, 0, 0},
    {"throttle", &Car::setThrottle, &TestAccess::throttle, 1.0000001, 1},
    {"throttle", &Car::setThrottle, &TestAccess::throttle, 0.8, 0.8},
    {"brake", &Car::setBrake, &TestAccess::brake, 0.3, 0.3},
    {"brake", &Car::setBrake, &TestAccess::brake, -5, 0},
    {"brake", &Car::setBrake, &TestAccess::brake, 7, 1},
    {"brake", &Car::setBrake, &TestAccess::brake, 0, 0},
    {"brake", &Car::setBrake, &TestAccess::brake, 1, 1},
};

TEST(CarTest, ControlSettersClampToBothBoundsInclusive) {
    for (const ControlCase& c : controlCases) {
        // A new car for each row, so no value stored by an earlier row can make a later one pass.
        Car car = makeCar();
        (car.*c.set)(c.value);
        EXPECT_EQ(c.get(car), c.stored) << c.control << " set to " << c.value;
    }
}

// Only the pointers of each row are used here. NaN compares false with everything, so the order of
// comparisons in a clamp decides the result: std::max(0.0, nan) gives 0, for example, and would
// fail this test.
TEST(CarTest, ControlSettersPassNaNThrough) {
    for (const ControlCase& c : controlCases) {
        Car car = makeCar();
        (car.*c.set)(nan);
        EXPECT_TRUE(std::isnan(c.get(car))) << c.control;
    }
}

// All four setters run before the first check, so one that overwrites another's field shows. Speed
// must stay 0 even with throttle applied and a gear engaged.
TEST(CarTest, SettersWriteOnlyTheirOwnControl) {
    Car car = makeCar();
    car.setSteering(-0.5);
    car.setThrottle(0.6);
    car.setBrake(0.7);
    car.setGear(Gear::Reverse);
    EXPECT_EQ(TestAccess::steering(car), -0.5);
    EXPECT_EQ(TestAccess::throttle(car), 0.6);
    EXPECT_EQ(TestAccess::brake(car), 0.7);
    EXPECT_EQ(TestAccess::gear(car), Gear::Reverse);
    EXPECT_EQ(car.getSpeed(), 0);
}

TEST(CarTest, GearWithoutANameIsStoredUnchanged) {
    Car car = makeCar();
    car.setGear(static_cast<Gear>(5));
    // Compared as a number, since 5 must come back neither rejected nor mapped to another gear.
    EXPECT_EQ(static_cast<int>(TestAccess::gear(car)), 5);
}

}  // namespace
}  // namespace roadsim
