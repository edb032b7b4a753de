#include <gtest/gtest.h>

#include <limits>

#include "learn/shaped_reward.hpp"
#include "scene.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

// The car of the engine tests (top speed 1), `distance` cells from a destination of size 2.
double potential(double distance, double speed) {
    Car car = scene::car({10, 5}, scene::figures(), {{10 + distance, 5}, 2});
    TestAccess::setSpeed(car, speed);
    return arrivalPotential(car);
}

TEST(ArrivalPotentialTest, HighestStandingStillOnTheDestination) {
    EXPECT_DOUBLE_EQ(potential(0, 0), approachWeight + settleWeight);
    // Within reach (1) the approach still pulls to the centre; standing still counts.
    EXPECT_GT(potential(0, 0), potential(0.5, 0));
    EXPECT_GT(potential(0.5, 0), potential(0.5, 0.5));
    EXPECT_GT(potential(0.5, 0.5), potential(0.5, -1));
}

TEST(ArrivalPotentialTest, GrowsAsTheCarGetsCloserAtAnySpeed) {
    for (double speed : {0.0, 0.3, 1.0, -0.5}) {
        double last = -1;
        for (double distance : {500.0, 100.0, 30.0, 10.0, 3.0, 1.0}) {
            const double phi = potential(distance, speed);
            EXPECT_GT(phi, last) << distance << " at " << speed;
            EXPECT_GE(phi, 0.0);
            EXPECT_LE(phi, 1.0);
            last = phi;
        }
    }
}

TEST(ArrivalPotentialTest, SlownessCountsOnlyNearTheDestination) {
    const double nearGain = potential(2, 0) - potential(2, 1);
    const double farGain = potential(200, 0) - potential(200, 1);
    EXPECT_GT(nearGain, 100 * farGain);
}

TEST(ArrivalPotentialTest, UnmeasurableStatesHavePotentialZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(potential(nan, 0), 0.0);
    EXPECT_EQ(potential(1, nan), 0.0);
    // A destination of size 0 and a car without speed figures still give a number.
    CarParameters still = scene::figures();
    still.forwardMaxSpeed = still.reverseMaxSpeed = 0;
    EXPECT_DOUBLE_EQ(arrivalPotential(scene::car({10, 5}, still, {{10, 5}, 0})), 1.0);
}

TEST(ShapingTermTest, TerminalStatesHavePotentialZero) {
    EXPECT_DOUBLE_EQ(shapingTerm(0.9, 0.5, 0.8, false), 0.9 * 0.8 - 0.5);
    EXPECT_DOUBLE_EQ(shapingTerm(0.9, 0.5, 0.8, true), -0.5);
}

}  // namespace
}  // namespace roadsim
