#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cars_tick_loop.hpp"
#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "engine/tick_loop.hpp"
#include "scene.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

// A car at `location` heading `direction` (unit length) with its destination far away.
Car carAt(Vector2 location, Vector2 direction = {1, 0}, Destination destination = {{900, 900}, 2}) {
    return Car(location, direction, destination, scene::figures());
}

Processor world(std::vector<Car> cars, std::vector<Vehicle> vehicles = {},
                std::int32_t timeLimit = 100) {
    return Processor(Road(scene::oneLane(), {}), std::move(cars), std::move(vehicles), timeLimit);
}

// Full throttle forward for every car that is in the tick; the run goes on until the loop ends.
// Returns, per tick, where each car stood when the tick began.
std::vector<std::vector<Vector2>> floorIt(Processor& processor, CarsTickLoop& loop) {
    std::vector<std::vector<Vector2>> where;
    while (loop.hasTick()) {
        loop.begin();
        where.emplace_back();
        for (std::size_t i = 0; i < processor.carCount(); ++i) {
            where.back().push_back(processor.carAt(i).getLocation());
            if (!loop.inTick(i)) continue;
            Car& car = loop.state(i).getCar();
            car.setGear(Gear::Forward);
            car.setThrottle(1);
        }
        loop.end();
    }
    return where;
}

TEST(CarsTickLoopTest, OneCarRunsAsTheOneCarLoopUntilItEnds) {
    // Forward into a vehicle coming the other way; the one-car loop goes on after the crash
    // only because its caller does, so the two agree up to the tick that shows it.
    for (const double vehicleAt : {30.0, 1000.0}) {
        Processor single = scene::processor(scene::car({5, 5}),
                                            {scene::vehicle({vehicleAt, 5}, 2, {-1, 0}, 0.5)},
                                            scene::oneLane(), 150);
        Processor several = single;
        TickLoop one(single);
        CarsTickLoop many(several);
        while (one.hasTick()) {
            ASSERT_TRUE(many.hasTick());
            const State a = one.begin();
            many.begin();
            const State b = many.state(0);
            ASSERT_EQ(a.getTick(), b.getTick());
            ASSERT_EQ(a.isCrashed(), b.isCrashed());
            ASSERT_EQ(a.isArrived(), b.isArrived());
            ASSERT_EQ(a.getCar().getLocation().x, b.getCar().getLocation().x);
            ASSERT_EQ(a.getCar().getSpeed(), b.getCar().getSpeed());
            ASSERT_EQ(a.getVisibleVehicles().size(), b.getVisibleVehicles().size());
            if (a.isCrashed()) {
                EXPECT_EQ(many.endTick(0), a.getTick());
                break;
            }
            for (Car* car : {&a.getCar(), &b.getCar()}) {
                car->setGear(Gear::Forward);
                car->setThrottle(1);
            }
            one.end();
            many.end();
        }
        // Off the lane's end at x = 100 when nothing is in the way.
        EXPECT_GE(many.endTick(0), 0) << vehicleAt;
        EXPECT_FALSE(many.hasTick()) << vehicleAt;
    }
}

TEST(CarsTickLoopTest, CarsTouchingCrashBothAndStayWhereTheyStopped) {
    // Two cars head on along the lane; a vehicle passes by above them and keeps moving.
    Processor processor = world({carAt({20, 5}), carAt({40, 5}, {-1, 0})},
                                {scene::vehicle({0, 9}, 1, {1, 0}, 1)});
    CarsTickLoop loop(processor);
    const auto where = floorIt(processor, loop);

    ASSERT_GE(loop.endTick(0), 1);
    EXPECT_EQ(loop.endTick(0), loop.endTick(1));
    const std::size_t crash = static_cast<std::size_t>(loop.endTick(0));
    // At rest from the move that crashed them on; the vehicle was not stopped by them.
    EXPECT_EQ(where.size(), crash + 1);
    EXPECT_EQ(processor.standing(0), CarStanding::Obstacle);
    EXPECT_EQ(processor.standing(1), CarStanding::Obstacle);
    EXPECT_TRUE(TestAccess::car(processor).getLocation().isWithin(processor.carAt(1).getLocation(), 2));
    const Vehicle seen = processor.asVehicle(1);
    EXPECT_EQ(TestAccess::speed(seen), 0);
    EXPECT_EQ(TestAccess::id(seen), "car_1");
    EXPECT_EQ(TestAccess::vehicles(processor)[0].getLocation().x, static_cast<double>(crash + 1));
}

TEST(CarsTickLoopTest, ACrashedCarIsAnObstacleAndAnArrivedOneHasLeft) {
    struct Case {
        const char* name;
        Destination parkedDestination;  // the parked car's: reached at rest on tick 0, or never
        CarStanding parkedBecomes;
        bool driverCrashes;
    };
    const Case cases[] = {
        {"arrived", {{60, 9}, 2}, CarStanding::Gone, false},
        // Just off the lane's edge, so its first move (it does not move) crashes it where it
        // stands, still reaching into the lane.
        {"crashed", {{900, 900}, 2}, CarStanding::Obstacle, true},
    };
    for (const Case& c : cases) {
        const Vector2 parkedAt = c.parkedBecomes == CarStanding::Gone ? Vector2{60, 9} : Vector2{60, 10.5};
        Processor processor = world({carAt({35, 9}), carAt(parkedAt, {1, 0}, c.parkedDestination)});
        CarsTickLoop loop(processor);
        std::vector<std::size_t> seen;
        while (loop.hasTick()) {
            loop.begin();
            if (loop.inTick(0)) {
                State state = loop.state(0);
                seen.push_back(state.getVisibleVehicles().size());
                state.getCar().setGear(Gear::Forward);
                state.getCar().setThrottle(1);
            }
            loop.end();
        }
        EXPECT_EQ(processor.standing(1), c.parkedBecomes) << c.name;
        EXPECT_EQ(loop.endTick(1), c.parkedBecomes == CarStanding::Gone ? 0 : 1) << c.name;
        EXPECT_EQ(processor.carAt(1).getLocation().x, 60) << c.name;
        // The driving car saw the parked one on the ticks it stood there, never after it left.
        ASSERT_GE(seen.size(), 2u) << c.name;
        EXPECT_EQ(seen[0], 1u) << c.name;
        EXPECT_EQ(seen[1], c.parkedBecomes == CarStanding::Gone ? 0u : 1u) << c.name;
        // Into the obstacle, or through where the arrived car had been and off the lane's end.
        const Vector2 last = processor.carAt(0).getLocation();
        EXPECT_EQ(processor.standing(0), CarStanding::Obstacle) << c.name;
        EXPECT_EQ(last.x < 60, c.driverCrashes) << c.name << " " << last.x;
    }
}

TEST(CarsTickLoopTest, ACarSeesTheOthersInRangeAsVehicles) {
    Processor processor = world({carAt({10, 5}), carAt({30, 5}, {3, 4}), carAt({45, 5})});
    TestAccess::setSpeed(processor.carAt(1), 0.5);
    std::vector<Vehicle> visible;
    processor.updateVisibleVehicles(0, visible);
    // The range is 30: car 2 at 35 away is out of sight, and a car never sees itself.
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(TestAccess::id(visible[0]), "car_1");
    EXPECT_EQ(TestAccess::size(visible[0]), 2);
    // Heading of unit length, speed the length of the car's move: the same move.
    EXPECT_DOUBLE_EQ(TestAccess::heading(visible[0]).x, 0.6);
    EXPECT_DOUBLE_EQ(TestAccess::heading(visible[0]).y, 0.8);
    EXPECT_DOUBLE_EQ(TestAccess::speed(visible[0]), 2.5);

    processor.updateVisibleVehicles(1, visible);
    EXPECT_EQ(visible.size(), 2u);
    processor.setStanding(2, CarStanding::Gone);
    processor.updateVisibleVehicles(1, visible);
    EXPECT_EQ(visible.size(), 1u);
}

TEST(CarsTickLoopTest, CarsStillDrivingAtTheTimeLimitKeepNoEndTick) {
    Processor processor = world({carAt({5, 2}), carAt({5, 8})}, {}, 3);
    CarsTickLoop loop(processor);
    EXPECT_EQ(floorIt(processor, loop).size(), 3u);
    EXPECT_EQ(loop.endTick(0), -1);
    EXPECT_EQ(loop.endTick(1), -1);
    EXPECT_EQ(processor.standing(0), CarStanding::Driving);
}

}  // namespace
}  // namespace roadsim
