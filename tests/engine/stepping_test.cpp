// Driving the tick loop one tick at a time gives the run that Processor::run gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "engine/tick_loop.hpp"
#include "scene.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

// Plain values, so records outlive the State they came from. The defaulted comparison is exact
// even for the doubles: both ways of running must do the same arithmetic in the same order.
struct Seen {
    std::int32_t tick;
    bool crashed;
    bool arrived;
    double x;
    double y;
    double speed;
    std::size_t visible;
    bool operator==(const Seen&) const = default;
};

Seen see(const State& state) {
    const Vector2 at = state.getCar().getLocation();
    return {state.getTick(), state.isCrashed(), state.isArrived(), at.x, at.y,
            state.getCar().getSpeed(), state.getVisibleVehicles().size()};
}

// Throttle on the even ticks, steering on every third: a run whose every tick differs.
void controls(State& state) {
    // The controls depend on the tick number alone, so both runs receive the same input. Tick 0
    // gets throttle 1.0 and steering 0.5, tick 1 gets 0.3 and -0.2, tick 2 gets 1.0 and -0.2, tick
    // 3 gets 0.3 and 0.5.
    Car& car = state.getCar();
    car.setGear(Gear::Forward);
    car.setThrottle(state.getTick() % 2 == 0 ? 1.0 : 0.3);
    car.setSteering(state.getTick() % 3 == 0 ? 0.5 : -0.2);
}

// Running changes the car and the vehicles, so each run needs its own equal world. The first
// vehicle starts 35 cells ahead, outside the range of 30, and drives towards the car, so the
// visible count changes during the long run.
Processor world(std::int32_t timeLimit) {
    return scene::processor(scene::car({5, 5}),
                            {scene::vehicle({40, 5}, 1, {-1, 0}, 0.5), scene::vehicle({90, 2})},
                            scene::oneLane(), timeLimit);
}

TEST(SteppingTest, StepByStepEqualsTheCallbackRunToTheLastTick) {
    for (const std::int32_t timeLimit : {0, 1, 40}) {
        SCOPED_TRACE(timeLimit);
        std::vector<Seen> byCallback;
        Processor called = world(timeLimit);
        EXPECT_TRUE(called.run(
            [&](State& state) {
                byCallback.push_back(see(state));
                controls(state);
                return true;
            },
            std::chrono::milliseconds(0)));

        std::vector<Seen> byStep;
        Processor stepped = world(timeLimit);
        TickLoop loop(stepped);
        // The controls must be set between begin() and end(): begin() gives the state to act on,
        // and end() makes the move that uses them.
        while (loop.hasTick()) {
            State state = loop.begin();
            byStep.push_back(see(state));
            controls(state);
            loop.end();
        }
        EXPECT_EQ(byStep, byCallback);
        EXPECT_EQ(loop.getTick(), timeLimit);
        // The last move comes after the last recorded state, so the final positions need a
        // comparison of their own.
        const Vector2 a = TestAccess::car(called).getLocation();
        const Vector2 b = TestAccess::car(stepped).getLocation();
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
    }
}

TEST(SteppingTest, TheLastMoveIsJudgedThoughNoStateShowsIt) {
    // Off the lane after the first move: only the loop knows, as no tick follows.
    Processor processor = scene::processor(scene::car({100, 5}), {}, scene::oneLane(), 1);
    // The car starts on the lane's far edge, which still counts as road. Full throttle gives it
    // speed 0.1 and end() moves it to 100.1, off the lane.
    TickLoop loop(processor);
    State state = loop.begin();
    state.getCar().setGear(Gear::Forward);
    state.getCar().setThrottle(1);
    loop.end();
    EXPECT_FALSE(loop.hasTick());
    EXPECT_TRUE(loop.isCrashed());
}

// Checks touches() and isOnRoad() separately, then that isCarValid() is true exactly when the car
// is on the road and nothing touches it. The row that fails both halves shows that neither answer
// hides the other.
TEST(SteppingTest, TheHalvesOfTheCrashJudgement) {
    struct Case {
        const char* name;
        Vector2 car;
        std::vector<Vehicle> vehicles;
        std::vector<bool> touching;
        bool onRoad;
    };
    const Case cases[] = {
        {"clear, on the lane", {50, 5}, {scene::vehicle({60, 5})}, {false}, true},
        {"touching exactly, on the lane", {50, 5}, {scene::vehicle({51.5, 5})}, {true}, true},
        {"two touching, one clear", {50, 5},
         {scene::vehicle({50, 6}), scene::vehicle({70, 5}), scene::vehicle({49, 5})},
         {true, false, true}, true},
        {"off the lane and touching", {50, 11}, {scene::vehicle({50, 12})}, {true}, false},
        {"on the corner", {100, 10}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Processor processor = scene::processor(scene::car(c.car), c.vehicles);
        std::vector<bool> touching;
        for (const Vehicle& vehicle : TestAccess::vehicles(processor)) {
            // Each vehicle is asked about, without stopping at the first contact, so the answers
            // line up with the row's list.
            touching.push_back(processor.touches(vehicle));
        }
        EXPECT_EQ(touching, c.touching);
        EXPECT_EQ(processor.isOnRoad(), c.onRoad);
        const bool anyTouching = std::find(touching.begin(), touching.end(), true) != touching.end();
        EXPECT_EQ(processor.isCarValid(), c.onRoad && !anyTouching);
    }
}

}  // namespace
}  // namespace roadsim
