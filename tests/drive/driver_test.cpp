// The driving rules without a console: the same Driver that the terminal front end uses.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drive/driver.hpp"
#include "engine/state.hpp"
#include "support/test_access.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"

namespace roadsim {
namespace {

// Feeds a Driver one key per tick and checks the controls it leaves on the car. Each tick wraps
// the same road, car and vehicle list in a new State, so the car carries its controls from one
// tick to the next. The crash and arrival flags are passed in directly, so no test has to steer
// the car into either.
struct World {
    Road road{{Lane({0, 0}, {100, 10})}, {}};
    std::vector<Vehicle> visible;
    Car car{{10, 5}, {1, 0}, {{50, 5}, 2}, CarParameters{}};

    bool tick(Driver& driver, std::int32_t index, char key, bool crashed = false,
              bool arrived = false) {
        State state(index, 100, car, road, visible, crashed, arrived);
        return driver.drive(state, key);
    }
};

// The key e drives in the last chosen direction: Neutral on tick 0 before any choice, Forward on
// tick 3 after W, Reverse on tick 8 after s. Ticks with a, Q, d, x or no key expect Neutral but do
// not forget that direction.
TEST(DriverTest, AKeyScriptSetsTheControlsTickByTick) {
    // Keys, then the gear, throttle, steering and brake after each tick.
    struct Step {
        char key;
        Gear gear;
        double throttle;
        double steering;
        double brake;
    };
    const std::vector<Step> script = {
        {'e', Gear::Neutral, 0.8, 0, 0},   {'W', Gear::Forward, 0.8, 0, 0},
        {0, Gear::Neutral, 0.8, 0, 0},     {'E', Gear::Forward, 0.8, 0, 0},
        {'a', Gear::Neutral, 0.8, -0.8, 0}, {'Q', Gear::Neutral, 0.8, 0, 0.8},
        {'s', Gear::Reverse, 0.8, 0, 0},   {'x', Gear::Neutral, 0.8, 0, 0},
        {'e', Gear::Reverse, 0.8, 0, 0},   {'d', Gear::Neutral, 0.8, 0.8, 0},
    };
    World world;
    Driver driver(RunMode::Manual, 0.8);
    ASSERT_TRUE(driver.takesKeys());
    for (std::size_t i = 0; i < script.size(); ++i) {
        // The key is shown as a number because the script also holds 0, which has no printable
        // character.
        SCOPED_TRACE(testing::Message() << "tick " << i << " key " << static_cast<int>(script[i].key));
        EXPECT_TRUE(world.tick(driver, static_cast<std::int32_t>(i), script[i].key));
        EXPECT_EQ(TestAccess::gear(world.car), script[i].gear);
        EXPECT_EQ(TestAccess::throttle(world.car), script[i].throttle);
        EXPECT_EQ(TestAccess::steering(world.car), script[i].steering);
        EXPECT_EQ(TestAccess::brake(world.car), script[i].brake);
    }
    // Set by s on tick 6 and kept through x, e and d.
    EXPECT_EQ(driver.getDriveDirection(), -1);
}

TEST(DriverTest, TheBuiltInDriverIgnoresKeys) {
    World world;
    Driver driver(RunMode::Automatic, 0.8);
    EXPECT_FALSE(driver.takesKeys());
    EXPECT_TRUE(world.tick(driver, 0, 'd'));
    EXPECT_EQ(TestAccess::gear(world.car), Gear::Forward);
    // The 0.8 given to the constructor does not show up here, unlike in manual mode.
    EXPECT_EQ(TestAccess::throttle(world.car), 0.01);
    EXPECT_EQ(TestAccess::steering(world.car), 0);
}

TEST(DriverTest, EitherModeStopsOnACrashOrAnArrival) {
    for (const RunMode mode : {RunMode::Manual, RunMode::Automatic}) {
        for (const auto& [crashed, arrived] : {std::pair{true, false}, {false, true}, {true, true}}) {
            // A new car and driver for each case, so no controls carry over from the previous one.
            World world;
            Driver driver(mode, 0.8);
            EXPECT_FALSE(world.tick(driver, 0, 'e', crashed, arrived));
            // The controls are still set on the stopping tick.
            EXPECT_NE(TestAccess::throttle(world.car), 0);
        }
    }
}

}  // namespace
}  // namespace roadsim
