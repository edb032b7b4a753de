// Outcomes judged with the engine's checks: why a run crashed, and which tick stops it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "drive/outcome.hpp"
#include "engine/processor.hpp"
#include "engine/scene.hpp"
#include "engine/state.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/vehicle.hpp"

namespace roadsim {
namespace {

// One lane x in [0, 100], y in [0, 10]; the car stands at rest at `at`.
Processor world(Vector2 at, std::vector<Vehicle> vehicles, std::int32_t timeLimit = 10) {
    return scene::processor(scene::car(at, scene::figures(), {{90, 5}, 2}), std::move(vehicles),
                            scene::oneLane(), timeLimit);
}

Vehicle still(const char* id, Vector2 at) { return Vehicle(id, at, 1, {0, 0}, 0); }

TEST(OutcomeTest, CrashCauseNamesBothHalvesAndEveryVehicleInContact) {
    struct Case {
        const char* name;
        Vector2 car;
        std::vector<Vehicle> vehicles;
        bool offRoad;
        std::vector<std::string> ids;
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases = {
        {"clear on the lane", {50, 5}, {still("far", {70, 5})}, false, {}, {}},
        {"off every lane", {50, 11}, {}, true, {}, {"off_road"}},
        // Contact is centre distance <= (2 + 1) / 2: 1.5 touches, 1.51 does not.
        {"two at once, the far one not",
         {50, 5},
         {still("a", {51.5, 5}), still("miss", {48.49, 5}), still("b", {50, 6.5})},
         false,
         {"a", "b"},
         {"contact"}},
        {"off the lane and touching", {50, 11}, {still("a", {50, 12})}, true, {"a"},
         {"off_road", "contact"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Processor processor = world(c.car, c.vehicles);
        const CrashCause cause = crashCause(processor);
        EXPECT_EQ(cause.offRoad, c.offRoad);
        EXPECT_EQ(cause.vehicles, c.ids);
        EXPECT_EQ(cause.reasons(), c.reasons);
        // The two halves make up exactly the engine's judgement.
        EXPECT_EQ(cause.reasons().empty(), processor.isCarValid());
    }
}

TEST(OutcomeTest, TheStoppingTickOfARunAndWhy) {
    // The car drives at 1 a tick into two vehicles that stand side by side ahead of it.
    Processor processor = world({10, 5}, {still("left", {15, 4}), still("right", {15, 6})}, 50);
    std::optional<Outcome> outcome;
    const bool completed = processor.run(
        [&](State& state) {
            state.getCar().setGear(Gear::Forward);
            state.getCar().setThrottle(1);
            outcome = stoppedAt(state, processor);
            return !outcome;
        },
        std::chrono::milliseconds(0));
    EXPECT_FALSE(completed);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, OutcomeKind::Crashed);
    EXPECT_EQ(outcomeName(outcome->kind), std::string("crashed"));
    // The speed after tick k is 0.1 (k + 1), so the move of tick k ends at x = 10 + 0.05 (k + 1)
    // (k + 2). Both vehicles touch once 15 - x <= sqrt(1.5^2 - 1) = 1.118: x = 14.5 after the
    // move of tick 8 (13.6 after tick 7), so the State of tick 9 stops the run: 10 calls.
    EXPECT_EQ(outcome->ticks, 10);
    EXPECT_EQ(outcome->cause.vehicles, (std::vector<std::string>{"left", "right"}));
    EXPECT_EQ(outcome->cause.reasons(), std::vector<std::string>{"contact"});
}

TEST(OutcomeTest, ACrashAndAnArrivalOnOneTickIsACrash) {
    Road road({Lane({0, 0}, {100, 10})}, {});
    Car car({50, 20}, {1, 0}, {{50, 20}, 2}, scene::figures());
    std::vector<Vehicle> visible;
    const Processor processor(road, car, {}, 10);
    struct Case {
        bool crashed;
        bool arrived;
        std::optional<OutcomeKind> kind;
    };
    for (const Case c : {Case{false, false, std::nullopt}, Case{false, true, OutcomeKind::Arrived},
                         Case{true, false, OutcomeKind::Crashed},
                         Case{true, true, OutcomeKind::Crashed}}) {
        const State state(7, 10, car, road, visible, c.crashed, c.arrived);
        const std::optional<Outcome> outcome = stoppedAt(state, processor);
        ASSERT_EQ(outcome.has_value(), c.kind.has_value());
        if (!outcome) continue;
        EXPECT_EQ(outcome->kind, *c.kind);
        EXPECT_EQ(outcome->ticks, 8);
    }
}

TEST(OutcomeTest, TimeLimitAndErrorTicks) {
    for (const auto& [limit, ticks] : {std::pair{10, 10}, {0, 0}, {-3, 0}}) {
        const Outcome outcome = timedOut(world({50, 5}, {}, limit));
        EXPECT_EQ(outcome.kind, OutcomeKind::TimeLimit);
        EXPECT_EQ(outcome.ticks, ticks);
    }
    const Outcome error = unreadable("Cannot parse car");
    EXPECT_EQ(error.kind, OutcomeKind::Error);
    EXPECT_EQ(error.ticks, 0);
    EXPECT_EQ(error.message, "Cannot parse car");
    EXPECT_EQ(outcomeName(OutcomeKind::TimeLimit), std::string("time_limit"));
}

}  // namespace
}  // namespace roadsim
