// Scenarios with known outcomes, run by the engine with the program's own drivers.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "eval/evaluation.hpp"
#include "scratch.hpp"

namespace roadsim {
namespace {

using evaltest::Scratch;
namespace scenarios = evaltest::scenarios;

struct Case {
    const char* name;
    std::string scenario;
    DriverChoice driver;
    OutcomeKind kind;
    int ticks;
    std::vector<std::string> reasons;
    std::vector<std::string> vehicles;
    std::string message;
    double x;  // where the run left the car
    std::optional<double> nearest;
    double pathLength;
};

const DriverChoice automatic{RunMode::Automatic, ""};
DriverChoice keys(std::string script) { return {RunMode::Manual, std::move(script)}; }

const Case cases[] = {
    // Reverse chosen on tick 0 (the car's x is beyond the point's): -0.05 then -0.1 a tick along
    // a heading 40 long, x 20 -> 18 -> 14 -> 10; within 3 there the driver brakes to a stop, and
    // the State of tick 4 reports the arrival.
    {"arrival by the built-in driver, in reverse",
     "50\n1 0 0 100 10\n0\n" + scenarios::car("20 5", "40 0", "10 5", "3") + "0\n", automatic,
     OutcomeKind::Arrived, 5, {}, {}, "", 10, std::nullopt, 10},
    {"arrival by keys", scenarios::shortRoad(), keys("we.......q"), OutcomeKind::Arrived, 11, {}, {},
     "", 9.4, std::nullopt, 6.4},
    {"the key table ignores case", scenarios::shortRoad(), keys("WE.......Q"), OutcomeKind::Arrived,
     11, {}, {}, "", 9.4, std::nullopt, 6.4},
    {"arrival on tick 0: at rest inside the zone",
     "50\n1 0 0 100 10\n0\n" + scenarios::car("30 5", "1 0", "30.5 5") + "0\n", automatic,
     OutcomeKind::Arrived, 1, {}, {}, "", 30, std::nullopt, 0},
    // Forward at 0.01 along a heading 100 long: one unit a tick from x 95; x = 101 after the
    // move of tick 5 is off the lane, which the State of tick 6 reports.
    {"crash off the road",
     "50\n1 0 0 100 10\n0\n" + scenarios::car("95 5", "100 0", "500 5") + "0\n", automatic,
     OutcomeKind::Crashed, 7, {"off_road"}, {}, "", 101, std::nullopt, 6},
    // No keys once the script ends: neutral, the car rolls on at 0.8 and leaves the lane's end
    // (x 20) with the move of tick 22 (x = 3 + 0.8 * 22).
    {"keys run out", scenarios::shortRoad(), keys("we"), OutcomeKind::Crashed, 24, {"off_road"}, {},
     "", 20.6, std::nullopt, 17.6},
    // One unit a tick from x 10 towards a and b at (15, 4) and (15, 6): both touch once
    // 15 - x <= sqrt(1.5^2 - 1) = 1.118, at x = 14 after the move of tick 3.
    {"contact with two vehicles at once",
     "50\n1 0 0 100 10\n0\n" + scenarios::car("10 5", "100 0", "500 5") +
         "3\na 15 4 1 1 0 0\nfar 15 9.6 1 1 0 0\nb 15 6 1 1 0 0\n",
     automatic, OutcomeKind::Crashed, 5, {"contact"}, {"a", "b"}, "", 14, std::sqrt(2.0), 4},
    // The keys of the arrival, and a vehicle coming down the y axis at 1 a tick touches the car
    // with the same move that stops it: the State of tick 10 reports both.
    {"a crash and an arrival on one tick", scenarios::shortRoad("1\nw 9.4 14.5 1 0 -1 1\n"),
     keys("we.......q"), OutcomeKind::Crashed, 11, {"contact"}, {"w"}, "", 9.4, 1.0, 6.4},
    {"time limit", "5\n1 0 0 100 10\n0\n" + scenarios::car("10 5", "1 0", "500 5") + "0\n",
     automatic, OutcomeKind::TimeLimit, 5, {}, {}, "", 10.05, std::nullopt, 0.05},
    {"time limit of zero", "0\n1 0 0 100 10\n0\n" + scenarios::car("10 5", "1 0", "500 5") + "0\n",
     automatic, OutcomeKind::TimeLimit, 0, {}, {}, "", 10, std::nullopt, 0},
    {"negative time limit", "-4\n1 0 0 100 10\n0\n" + scenarios::car("10 5", "1 0", "500 5") + "0\n",
     automatic, OutcomeKind::TimeLimit, 0, {}, {}, "", 10, std::nullopt, 0},
    {"unreadable", "50\n1 0 0 100 10\n0\n" + scenarios::car("10 5", "1 0", "500 5") +
                       "1\nbus 50 x 2 -1 0 0.5\n",
     automatic, OutcomeKind::Error, 0, {}, {}, "Cannot parse vehicle bus", 0, std::nullopt, 0},
};

TEST(EvaluationTest, ScenariosWithKnownOutcomes) {
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.write("input.txt", c.scenario);
        const Evaluation e = evaluate(path, c.driver);
        EXPECT_EQ(e.scenario, path);
        EXPECT_EQ(outcomeName(e.outcome.kind), std::string(outcomeName(c.kind)));
        EXPECT_EQ(e.outcome.ticks, c.ticks);
        EXPECT_EQ(e.outcome.cause.reasons(), c.reasons);
        EXPECT_EQ(e.outcome.cause.vehicles, c.vehicles);
        EXPECT_EQ(e.outcome.message, c.message);
        EXPECT_NEAR(e.location.x, c.x, 1e-9);
        ASSERT_EQ(e.nearestVehicle.has_value(), c.nearest.has_value());
        if (c.nearest) {
            EXPECT_NEAR(*e.nearestVehicle, *c.nearest, 1e-9);
        }
        EXPECT_NEAR(e.pathLength, c.pathLength, 1e-9);
        if (c.kind == OutcomeKind::Arrived) {
            EXPECT_EQ(e.speed, 0);
            EXPECT_LE(e.destinationDistance, 1);
        }
    }
}

// Several cars: the first by keys, the others by the built-in driver, each with its own ending;
// the world goes on after the first car's run has ended until every car's has.
TEST(EvaluationTest, SeveralCarsEachEndOnTheirOwn) {
    Scratch scratch;
    const std::string path = scratch.write(
        "input.txt", "cars 6\n50\n1 0 0 100 10\n0\n" +
                         scenarios::car("3 3.5", "1 0", "10 3.5") +      // arrives by the keys
                         scenarios::car("95 8", "100 0", "500 8") +     // off the lane's end
                         scenarios::car("30 8", "1 0", "30.5 8") +      // arrived at rest at once
                         scenarios::car("40 5", "10 0", "90 5") +       // 0.1 a tick forward ...
                         scenarios::car("50 5", "10 0", "20 5") +       // ... into one reversing at 1
                         scenarios::car("70 1.5", "1 0", "99 1.5") +    // crawls out of time
                         "0\n");
    const Evaluation e = evaluate(path, keys("we.......q"));
    struct Expected {
        OutcomeKind kind;
        int ticks;
        std::vector<std::string> vehicles;
    };
    const Expected expected[] = {{OutcomeKind::Arrived, 11, {}},
                                 {OutcomeKind::Crashed, 7, {}},
                                 {OutcomeKind::Arrived, 1, {}},
                                 {OutcomeKind::Crashed, 9, {"car_4"}},
                                 {OutcomeKind::Crashed, 9, {"car_3"}},
                                 {OutcomeKind::TimeLimit, 50, {}}};
    ASSERT_EQ(e.others.size(), 5u);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Evaluation& car = i == 0 ? e : e.others[i - 1];
        SCOPED_TRACE(i);
        EXPECT_EQ(car.car, i);
        EXPECT_EQ(car.cars, 6u);
        EXPECT_EQ(outcomeName(car.outcome.kind), std::string(outcomeName(expected[i].kind)));
        EXPECT_EQ(car.outcome.ticks, expected[i].ticks);
        EXPECT_EQ(car.outcome.cause.vehicles, expected[i].vehicles);
        EXPECT_EQ(car.mode, i == 0 ? RunMode::Manual : RunMode::Automatic);
    }
    // The first car as it arrives alone; the last crawled on long after it.
    EXPECT_NEAR(e.location.x, 9.4, 1e-9);
    EXPECT_NEAR(e.others[4].location.x, 70.5, 1e-9);
}

TEST(EvaluationTest, ADirectorysModeFilePicksTheDriverUnlessAnOptionDoes) {
    Scratch scratch;
    // Manual with a long pause: no keys, so the car stands; the pause is never made.
    scratch.write("s/input.txt", "5\n1 0 0 100 10\n0\n" + scenarios::car("10 5", "1 0", "500 5") + "0\n");
    scratch.write("s/mode.txt", "1 100000\n");
    const std::string dir = scratch.path("s");

    const Evaluation byFile = evaluate(dir, {});
    EXPECT_EQ(byFile.mode, RunMode::Manual);
    EXPECT_EQ(byFile.outcome.kind, OutcomeKind::TimeLimit);
    EXPECT_EQ(byFile.pathLength, 0);

    const Evaluation byOption = evaluate(dir, automatic);
    EXPECT_EQ(byOption.mode, RunMode::Automatic);
    EXPECT_NEAR(byOption.pathLength, 0.05, 1e-12);

    // A file is read without its directory's settings.
    EXPECT_EQ(evaluate(scratch.path("s/input.txt"), {}).mode, RunMode::Automatic);
}

// A scenario file that cannot be opened is named, with the system's reason; the reader's own
// message is for a file that exists.
TEST(EvaluationTest, AFileThatCannotBeOpenedIsNamed) {
    Scratch scratch;
    std::filesystem::create_directories(scratch.path("no-input"));
    const std::string locked = scratch.write("locked.txt", "5\n");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const bool root = static_cast<bool>(std::ifstream(locked));  // root reads it anyway
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {scratch.path("absent.txt"), "cannot open " + scratch.path("absent.txt") + ": No such file or directory"},
        {scratch.path("no-input"),
         "cannot open " + (std::filesystem::path(scratch.path("no-input")) / "input.txt").string() +
             ": No such file or directory"},
        {scratch.write("empty.txt", ""), "Cannot parse time limit"},
        {locked, root ? "Cannot parse lane count" : "cannot open " + locked + ": Permission denied"},
    };
    for (const auto& c : cases) {
        const Evaluation e = evaluate(c.path, {});
        EXPECT_EQ(e.outcome.kind, OutcomeKind::Error) << c.path;
        EXPECT_EQ(e.outcome.message, c.message);
    }
}

}  // namespace
}  // namespace roadsim
