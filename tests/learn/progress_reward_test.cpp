#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "learn/progress_reward.hpp"
#include "learn/registry.hpp"
#include "learn/shaped_reward.hpp"
#include "scene.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

// The car of the engine tests (top speed 1) at (10 + dx, 5 + dy) from a destination of size 2
// at (10, 5).
double potential(double dx, double dy, double speed) {
    Car car = scene::car({10 + dx, 5 + dy}, scene::figures(), {{10, 5}, 2});
    TestAccess::setSpeed(car, speed);
    return progressPotential(car);
}

TEST(ProgressPotentialTest, HighestStandingStillOnTheDestination) {
    EXPECT_DOUBLE_EQ(potential(0, 0, 0), progressWeight + settleWeight);
    EXPECT_GT(potential(0, 0, 0), potential(0.5, 0, 0));
    EXPECT_GT(potential(0.5, 0, 0), potential(0.5, 0, 0.5));
}

TEST(ProgressPotentialTest, EveryCellOfTheWayCountsTheSameFarFromTheDestination) {
    // Along the road and across it, at 20 cells as at 90: the slope the "shaped" reward's
    // potential loses with the distance.
    const double cell = progressWeight / progressRange;
    for (double far : {20.0, 50.0, 90.0}) {
        EXPECT_NEAR(potential(far, 0, 1) - potential(far + 1, 0, 1), cell, 1e-12) << far;
        EXPECT_NEAR(potential(far, 3, 1) - potential(far, 4, 1), cell, 1e-12) << far;
        EXPECT_NEAR(potential(-far, -3, 1) - potential(-far, -4, 1), cell, 1e-12) << far;
    }
    // A lane change of 4 cells, 60 cells away, is worth what 4 cells forward are, and far more
    // than it is to the "shaped" reward.
    const double laneChange = potential(60, 4, 1) - potential(60, 8, 1);
    EXPECT_NEAR(laneChange, 4 * cell, 1e-12);
    Car before = scene::car({70, 13}, scene::figures(), {{10, 5}, 2});
    Car after = scene::car({70, 9}, scene::figures(), {{10, 5}, 2});
    EXPECT_GT(laneChange, 5 * (arrivalPotential(after) - arrivalPotential(before)));
}

TEST(ProgressPotentialTest, StaysInItsRangeAndBeyondTheRangeNoLongerPulls) {
    for (double speed : {0.0, 0.4, 1.0, -0.5}) {
        for (double dx : {0.0, 3.0, 40.0, 99.0, 150.0, 1000.0}) {
            const double phi = potential(dx, 2, speed);
            EXPECT_GE(phi, 0.0);
            EXPECT_LE(phi, 1.0);
        }
    }
    EXPECT_NEAR(potential(200, 0, 1), potential(300, 0, 1), 1e-12);
}

TEST(ProgressPotentialTest, StandingStillCountsOnlyWhereBrakingArrives) {
    // Within the destination's reach (1) and settleRange beyond it slowness pays, the more the
    // nearer; further off it pays nothing, so that standing far away gains nothing.
    EXPECT_DOUBLE_EQ(potential(0.5, 0, 0) - potential(0.5, 0, 1), settleWeight);
    EXPECT_GT(potential(3, 0, 0) - potential(3, 0, 1), 0.0);
    EXPECT_LT(potential(3, 0, 0) - potential(3, 0, 1), settleWeight);
    EXPECT_DOUBLE_EQ(potential(1 + settleRange, 0, 0), potential(1 + settleRange, 0, 1));
    EXPECT_DOUBLE_EQ(potential(40, 3, 0), potential(40, 3, 0.7));
}

TEST(ProgressPotentialTest, UnmeasurableStatesHavePotentialZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(potential(nan, 0, 0), 0.0);
    EXPECT_EQ(potential(1, 1, nan), 0.0);
}

TEST(ProgressPotentialTest, TheRegistryGivesEachRewardItsPotential) {
    Car car = scene::car({40, 9}, scene::figures(), {{10, 5}, 2});
    EXPECT_EQ(potentialOf(RewardType::Progress, car), progressPotential(car));
    EXPECT_EQ(potentialOf(RewardType::Shaped, car), arrivalPotential(car));
    EXPECT_EQ(potentialOf(RewardType::Sparse, car), arrivalPotential(car));
}

}  // namespace
}  // namespace roadsim
