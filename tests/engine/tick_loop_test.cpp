/*
 * Pins down the order of work inside Processor::run. Each tick shows the callback a State; if the
 * callback returns true, the run goes on to the move, whose crash judgement appears in the next
 * tick's State. Arrival, in contrast, is judged at the start of the tick that shows it. Returning
 * false ends the run at once with result false, while reaching the time limit gives true. The
 * tests record what the callbacks saw, usually through see(), and compare it with the world left
 * in the processor, read through TestAccess.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "scene.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

using std::chrono::milliseconds;

// Long enough that a pause where none belongs would hang the test rather than pass it.
constexpr milliseconds neverEnding = std::chrono::hours(24);

// What the callback saw in one tick.
struct Seen {
    std::int32_t tick;
    bool crashed;
    bool arrived;
    Vector2 carAt;
    double carSpeed;
    // Kept only to compare addresses between ticks. The list behind it is refilled, so the count
    // of this tick is stored beside it.
    const std::vector<Vehicle>* visible;
    std::size_t visibleCount;
};

// Copies the car's position and speed out at once, since the car they are read from moves on after
// the callback.
Seen see(const State& state) {
    return {state.getTick(), state.isCrashed(), state.isArrived(), state.getCar().getLocation(),
            state.getCar().getSpeed(), &state.getVisibleVehicles(), state.getVisibleVehicles().size()};
}

TEST(TickLoopTest, NoTicksForAZeroOrNegativeTimeLimit) {
    // The lowest 32-bit value is included because a loop bound computed as timeLimit - 1 would
    // overflow there.
    for (const std::int32_t timeLimit : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        Processor processor =
            scene::processor(scene::car({50, 5}), {scene::vehicle({10, 5}, 1, {1, 0}, 1)}, scene::oneLane(), timeLimit);
        int calls = 0;
        EXPECT_TRUE(processor.run(
            [&](State&) {
                ++calls;
                return true;
            },
            neverEnding))
            << timeLimit;
        EXPECT_EQ(calls, 0) << timeLimit;
        // The vehicle has speed 1, so even one stray move would show as 11.
        EXPECT_EQ(TestAccess::vehicles(processor)[0].getLocation().x, 10) << timeLimit;
    }
}

TEST(TickLoopTest, TimeLimitThreeGivesTicksZeroToTwoAndThreeMoves) {
    Processor processor =
        scene::processor(scene::car({50, 5}), {scene::vehicle({10, 5}, 1, {1, 0}, 1)}, scene::oneLane(), 3);
    std::vector<Seen> seen;
    const bool finished = processor.run(
        [&](State& state) {
            seen.push_back(see(state));
            state.getCar().setGear(Gear::Forward);
            state.getCar().setThrottle(1);
            return true;
        },
        milliseconds(0));

    EXPECT_TRUE(finished);
    // Stops the test on a wrong count, since the loop below indexes three entries.
    ASSERT_EQ(seen.size(), 3u);
    for (std::int32_t t = 0; t < 3; ++t) {
        EXPECT_EQ(seen[t].tick, t);
        EXPECT_FALSE(seen[t].crashed);
    }
    // Each state shows the world after the previous tick's move; the controls set in a tick
    // take effect in that same tick.
    EXPECT_EQ(seen[0].carSpeed, 0);
    EXPECT_EQ(seen[0].carAt.x, 50);
    // The speed changes before the position does. Tick 0 raises it to 0.1 and moves the car to
    // 50.1, tick 1 to 0.2 and 50.3, tick 2 to 0.3 and 50.6. The third result is visible only in
    // the processor, as no callback follows it.
    EXPECT_DOUBLE_EQ(seen[1].carSpeed, 0.1);
    EXPECT_DOUBLE_EQ(seen[1].carAt.x, 50.1);
    EXPECT_DOUBLE_EQ(seen[2].carAt.x, 50.3);
    // Adding 0.1 three times in doubles does not give exactly the double 0.3, hence the tolerance.
    EXPECT_NEAR(TestAccess::car(processor).getSpeed(), 0.3, 1e-12);
    EXPECT_DOUBLE_EQ(TestAccess::car(processor).getLocation().x, 50.6);
    // One move for each of the three ticks, the last one included: 10 + 3 * 1.
    EXPECT_EQ(TestAccess::vehicles(processor)[0].getLocation().x, 13);
}

TEST(TickLoopTest, FalseOnTickZeroStopsBeforeAnyPauseOrMove) {
    Processor processor =
        scene::processor(scene::car({50, 5}), {scene::vehicle({10, 5}, 1, {1, 0}, 1)}, scene::oneLane(), 5);
    // The car is rolling, so a move made after the callback returned false would change its
    // position, and the steering would turn its heading away from y = 0.
    TestAccess::setSpeed(TestAccess::car(processor), 1);
    int calls = 0;
    const bool finished = processor.run(
        [&](State& state) {
            ++calls;
            state.getCar().setGear(Gear::Reverse);
            state.getCar().setThrottle(1);
            state.getCar().setSteering(1);
            return false;
        },
        neverEnding);

    EXPECT_FALSE(finished);
    EXPECT_EQ(calls, 1);
    const Car& car = TestAccess::car(processor);
    EXPECT_EQ(car.getLocation().x, 50);
    EXPECT_EQ(car.getSpeed(), 1);
    EXPECT_EQ(TestAccess::heading(car).y, 0);
    EXPECT_EQ(TestAccess::vehicles(processor)[0].getLocation().x, 10);
    // The world stays as the callback left it, controls included.
    EXPECT_EQ(TestAccess::gear(car), Gear::Reverse);
    EXPECT_EQ(TestAccess::throttle(car), 1);
    EXPECT_EQ(TestAccess::steering(car), 1);
}

TEST(TickLoopTest, FalseLaterStopsWithThatTicksControlsUnapplied) {
    Processor processor = scene::processor(scene::car({50, 5}), {}, scene::oneLane(), 10);
    // Rolling at 1 with no throttle, the car keeps its speed: ticks 0 and 1 take it from 50 to 52.
    // Tick 2 sets the brake and returns false, so the speed is still 1 and the position still 52.
    TestAccess::setSpeed(TestAccess::car(processor), 1);
    int calls = 0;
    const bool finished = processor.run(
        [&](State& state) {
            ++calls;
            if (state.getTick() < 2) return true;
            state.getCar().setBrake(1);
            return false;
        },
        milliseconds(0));
    EXPECT_FALSE(finished);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(TestAccess::car(processor).getSpeed(), 1);
    EXPECT_EQ(TestAccess::car(processor).getLocation().x, 52);
}

// Both worlds are invalid from the start, but tick 0 reports no crash because no move has been
// judged yet. The run also goes on after a crash, as all three ticks reach the callback.
TEST(TickLoopTest, CrashIsReportedOneTickLate) {
    struct Start {
        const char* name;
        Vector2 carAt;
        std::vector<Vehicle> vehicles;
    };
    const Start starts[] = {
        {"off every lane", {200, 200}, {}},
        {"touching a vehicle on the lane", {50, 5}, {scene::vehicle({51, 5})}},
    };
    for (const Start& start : starts) {
        Processor processor = scene::processor(scene::car(start.carAt), start.vehicles, scene::oneLane(), 3);
        std::vector<Seen> seen;
        processor.run(
            [&](State& state) {
                seen.push_back(see(state));
                return true;
            },
            milliseconds(0));
        ASSERT_EQ(seen.size(), 3u) << start.name;
        EXPECT_FALSE(seen[0].crashed) << start.name;
        EXPECT_TRUE(seen[1].crashed) << start.name;
        EXPECT_TRUE(seen[2].crashed) << start.name;
    }
}

TEST(TickLoopTest, EachMoveIsJudgedForTheNextTickOnly) {
    // Rolling at 0.6 from 99: 99.6 after tick 0's move, 100.2 (off the lane) after tick 1's.
    const struct {
        std::int32_t timeLimit;
        std::vector<bool> crashed;
    } cases[] = {
        {2, {false, false}},  // the crash comes from the last move and reaches no callback
        {3, {false, false, true}},
    };
    for (const auto& c : cases) {
        Processor processor = scene::processor(scene::car({99, 5}), {}, scene::oneLane(), c.timeLimit);
        TestAccess::setSpeed(TestAccess::car(processor), 0.6);
        std::vector<bool> crashed;
        const bool finished = processor.run(
            [&](State& state) {
                crashed.push_back(state.isCrashed());
                return true;
            },
            milliseconds(0));
        EXPECT_TRUE(finished) << c.timeLimit;
        EXPECT_EQ(crashed, c.crashed) << c.timeLimit;
        // Asks the world directly, which also catches the crash that came too late for a callback:
        // the car ends at about 100.2 after two moves and 100.8 after three.
        EXPECT_FALSE(processor.isCarValid()) << c.timeLimit;
    }
}

TEST(TickLoopTest, ArrivalIsJudgedAtTheStartOfEachTick) {
    // Already at rest in the zone: arrived on the very first tick.
    Processor resting = scene::processor(scene::car({90, 5}, scene::figures(), {{90, 5}, 2}), {}, scene::oneLane(), 1);
    std::vector<Seen> seen;
    resting.run(
        [&](State& state) {
            seen.push_back(see(state));
            return true;
        },
        milliseconds(0));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].arrived);

    // Rolls into the zone on tick 0 and brakes to rest on the last tick: no callback sees it.
    CarParameters hardBrake = scene::figures();
    // With this rate one tick of full braking takes the car from speed 1 to rest.
    hardBrake.decelerationRate = 1;
    // Tick 0 moves the car from 88 to 89, exactly half the destination size from its centre. Tick
    // 1 shows it there but still at speed 1, so not arrived; the brake set in that tick then stops
    // it inside the zone.
    Processor rolling = scene::processor(scene::car({88, 5}, hardBrake, {{90, 5}, 2}), {}, scene::oneLane(), 2);
    TestAccess::setSpeed(TestAccess::car(rolling), 1);
    // The list still holds the resting car's record, which would spoil the count below.
    seen.clear();
    rolling.run(
        [&](State& state) {
            seen.push_back(see(state));
            if (state.getTick() == 1) state.getCar().setBrake(1);
            return true;
        },
        milliseconds(0));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].arrived);
    EXPECT_FALSE(seen[1].arrived);
    EXPECT_EQ(seen[1].carAt.x, 89);
    EXPECT_TRUE(rolling.hasArrived());
}

TEST(TickLoopTest, EveryStateSharesOneVisibleListRefilledEachTick) {
    // The vehicle drives away from the car: seen at 25 and 28 cells, gone at 31.
    Processor processor =
        scene::processor(scene::car({50, 5}), {scene::vehicle({75, 5}, 1, {1, 0}, 3)}, scene::oneLane(), 3);
    std::vector<Seen> seen;
    // Positions are copied during the callback because the shared list no longer holds them after
    // the next refill.
    std::vector<double> visibleAt;
    processor.run(
        [&](State& state) {
            seen.push_back(see(state));
            for (const Vehicle& v : state.getVisibleVehicles()) visibleAt.push_back(v.getLocation().x);
            return true;
        },
        milliseconds(0));
    ASSERT_EQ(seen.size(), 3u);
    // Equal addresses mean that a reference to the list kept from one tick shows the contents of a
    // later one.
    EXPECT_EQ(seen[1].visible, seen[0].visible);
    EXPECT_EQ(seen[2].visible, seen[0].visible);
    EXPECT_EQ(seen[0].visibleCount, 1u);
    EXPECT_EQ(seen[1].visibleCount, 1u);
    EXPECT_EQ(seen[2].visibleCount, 0u);
    EXPECT_EQ(visibleAt, (std::vector<double>{75, 78}));
}

TEST(TickLoopTest, StateRefersToTheProcessorsOwnCarAndRoad) {
    Processor processor = scene::processor(scene::car({50, 5}), {}, scene::oneLane(), 1);
    // Pointers carried out of the callback remain usable here because the processor that owns both
    // objects is still alive.
    const Car* car = nullptr;
    const Road* road = nullptr;
    processor.run(
        [&](State& state) {
            car = &state.getCar();
            road = &state.getRoad();
            return true;
        },
        milliseconds(0));
    // The same address, not merely equal values: controls set through a State must act on the car
    // that the processor moves.
    EXPECT_EQ(car, &TestAccess::car(processor));
    EXPECT_EQ(road, &TestAccess::road(processor));
}

// A delay may only slow the run down; the number of callbacks and the result stay the same.
TEST(TickLoopTest, RunsToTheEndWithAndWithoutADelay) {
    for (const milliseconds delay : {milliseconds(0), milliseconds(1)}) {
        Processor processor = scene::processor(scene::car({50, 5}), {}, scene::oneLane(), 3);
        int calls = 0;
        EXPECT_TRUE(processor.run(
            [&](State&) {
                ++calls;
                return true;
            },
            delay));
        EXPECT_EQ(calls, 3) << delay.count() << " ms";
    }
}

}  // namespace
}  // namespace roadsim
