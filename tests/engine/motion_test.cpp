/*
 * Drives a Processor one step at a time and checks the arithmetic of a tick: applyControls turns
 * gear, throttle, brake and steering into a new speed and heading, and moveAll then adds heading
 * times speed to the locations. The tests set controls through the car's setters and force speed
 * or heading through TestAccess, so a tick can start from a state that driving alone would take
 * many ticks to reach. The first group calls applyControls alone; the second calls moveAll, with
 * applyControls before it where the order of the two matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/processor.hpp"
#include "scene.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

// Turn of the car's heading from +x, in radians (the scene's car heads (1, 0)).
double turnOf(const Car& car) {
    const Vector2 d = TestAccess::heading(car);
    // The angle comes out the same whatever the vector's length, so a heading that shrinks or
    // grows goes unseen here; the table test checks the length separately.
    return std::atan2(d.y, d.x);
}

// One row is a single tick from a given speed. Speeds are signed, negative meaning backwards, and
// `turn` is in radians, positive from +x towards +y.
struct ControlsCase {
    const char* name;
    Gear gear;
    double throttle;
    double brake;
    double steering;
    double speed;  // before the step
    CarParameters parameters;
    double newSpeed;
    double turn;
};

// Starts from the scene's figures and replaces the seven that decide speed and turning, so the
// rest keep the scene's values. All arguments are doubles: two in the wrong order still compile
// and quietly change what a row tests.
CarParameters with(double forwardRate, double forwardMax, double reverseRate, double reverseMax,
                   double deceleration, double minSpeed = 0.1, double rotation = 0.2) {
    CarParameters p = scene::figures();
    p.forwardAccelerationRate = forwardRate;
    p.forwardMaxSpeed = forwardMax;
    p.reverseAccelerationRate = reverseRate;
    p.reverseMaxSpeed = reverseMax;
    p.decelerationRate = deceleration;
    p.minSpeed = minSpeed;
    p.rotationRate = rotation;
    return p;
}

// Must stay above the table: objects in a file are initialised in the order they are defined, and
// the rows copy this one.
const CarParameters plain = with(0.1, 2, 0.1, 2, 0.4);
constexpr auto unnamedGear = static_cast<Gear>(5);

// The expected values follow throttle, then brake, then turn. Throttle adds rate times throttle
// and is capped at max times throttle: 1.5 + 0.5 gives 2.0, cut to 2 * 0.5 = 1.0. Braking takes
// its share after that: 0.5 + 0.1 - 0.2 = 0.4. The turn is rotation times steering, scaled by
// speed over min speed when below it: 0.2 * 0.25 / 0.5 = 0.1.
const ControlsCase controlsCases[] = {
    // name, gear, throttle, brake, steering, speed, figures, new speed, turn
    {"forward half throttle from rest", Gear::Forward, 0.5, 0, 0, 0, plain, 0.05, 0},
    {"forward capped at max times throttle", Gear::Forward, 0.5, 0, 0, 1.5, with(1, 2, 0.1, 2, 0.4), 1.0, 0},
    {"forward capped even when already above", Gear::Forward, 0.5, 0, 0, 1.9, plain, 1.0, 0},
    {"forward throttle 0 stops a forward car", Gear::Forward, 0, 0, 0, 1.5, plain, 0, 0},
    {"forward throttle on a backward car", Gear::Forward, 1, 0, 0, -0.05, plain, 0.05, 0},
    {"reverse half throttle from rest", Gear::Reverse, 0.5, 0, 0, 0, plain, -0.05, 0},
    {"reverse capped at max times throttle", Gear::Reverse, 0.5, 0, 0, -1.5, with(0.1, 2, 1, 2, 0.4), -1.0, 0},
    {"reverse throttle 0 stops a backward car", Gear::Reverse, 0, 0, 0, -1.5, plain, 0, 0},
    {"reverse throttle on a forward car", Gear::Reverse, 1, 0, 0, 0.05, plain, -0.05, 0},
    {"neutral keeps the speed", Gear::Neutral, 1, 0, 0, 1.2, plain, 1.2, 0},
    {"unnamed gear drives as neutral", unnamedGear, 1, 0, 0, 1.2, plain, 1.2, 0},
    {"brake takes brake times rate", Gear::Neutral, 0, 0.5, 0, 1.2, plain, 1.0, 0},
    {"brake of exactly the speed stops", Gear::Neutral, 0, 1, 0, 0.4, plain, 0, 0},
    {"brake never flips a backward car", Gear::Neutral, 0, 1, 0, -0.3, plain, 0, 0},
    {"brake never flips a forward car", Gear::Neutral, 0, 1, 0, 0.3, plain, 0, 0},
    {"brake slows a backward car", Gear::Neutral, 0, 1, 0, -1, with(0.1, 2, 0.1, 2, 0.3), -0.7, 0},
    {"brake after forward throttle", Gear::Forward, 1, 1, 0, 0.5, with(0.1, 2, 0.1, 2, 0.2), 0.4, 0},
    {"brake after reverse throttle", Gear::Reverse, 1, 1, 0, -0.5, with(0.1, 2, 0.1, 2, 0.2), -0.4, 0},
    {"turn scaled below min speed", Gear::Neutral, 0, 0, 1, 0.25, with(0.1, 2, 0.1, 2, 0.4, 0.5, 0.2), 0.25, 0.1},
    {"full turn at min speed", Gear::Neutral, 0, 0, 1, 0.5, with(0.1, 2, 0.1, 2, 0.4, 0.5, 0.2), 0.5, 0.2},
    {"full turn above min speed", Gear::Neutral, 0, 0, -1, 1.5, with(0.1, 2, 0.1, 2, 0.4, 0.5, 0.2), 1.5, -0.2},
    {"half steering", Gear::Neutral, 0, 0, 0.5, 1, with(0.1, 2, 0.1, 2, 0.4, 0.5, 0.2), 1, 0.1},
    {"backwards, steering -1", Gear::Neutral, 0, 0, -1, -1, with(0.1, 2, 0.1, 2, 0.4, 0.5, 0.2), -1, -0.2},
    {"backwards, steering +1 turns the same sense", Gear::Neutral, 0, 0, 1, -1, with(0.1, 2, 0.1, 2, 0.4, 0.5, 0.2), -1, 0.2},
    {"backwards below min speed", Gear::Neutral, 0, 0, 1, -0.25, with(0.1, 2, 0.1, 2, 0.4, 0.5, 0.2), -0.25, 0.1},
    {"at rest no turn", Gear::Neutral, 0, 0, 1, 0, plain, 0, 0},
    {"braked to rest this tick, no turn", Gear::Neutral, 0, 1, 1, 0.1, plain, 0, 0},
    {"turn uses this tick's new speed", Gear::Forward, 1, 0, 1, 0, with(0.1, 2, 0.1, 2, 0.4, 0.2, 0.2), 0.1, 0.1},
};

TEST(ApplyControlsTest, TurnsControlsIntoSpeedAndHeading) {
    for (const ControlsCase& c : controlsCases) {
        // A new Processor for each row, so no speed or heading carries over from the row before.
        Processor processor = scene::processor(scene::car({50, 5}, c.parameters));
        // A reference to the processor's own car, so the checks below read what applyControls
        // changed.
        Car& car = TestAccess::car(processor);
        car.setGear(c.gear);
        car.setThrottle(c.throttle);
        car.setBrake(c.brake);
        car.setSteering(c.steering);
        TestAccess::setSpeed(car, c.speed);

        processor.applyControls();

        EXPECT_NEAR(car.getSpeed(), c.newSpeed, 1e-12) << c.name;
        EXPECT_NEAR(turnOf(car), c.turn, 1e-12) << c.name;
        // moveAll multiplies the heading by the speed, so a length drifting from 1 would change
        // the distance covered.
        EXPECT_NEAR(TestAccess::heading(car).length(), 1.0, 1e-12) << c.name;
        EXPECT_EQ(car.getLocation().x, 50) << c.name << ": applyControls must not move the car";
    }
}

TEST(ApplyControlsTest, BrakeNeverChangesTheSignOfTheSpeed) {
    for (const double speed : {-2.0, -0.5, -0.01, 0.0, 0.01, 0.5, 2.0}) {
        for (const double brake : {0.0, 0.3, 1.0}) {
            // A deceleration rate of 1 makes the brake value itself the speed taken off: -0.5
            // braked by 0.3 leaves -0.2, and braked by 1 stops at 0.
            Processor processor = scene::processor(scene::car({50, 5}, with(0.1, 2, 0.1, 2, 1)));
            Car& car = TestAccess::car(processor);
            car.setBrake(brake);
            TestAccess::setSpeed(car, speed);
            processor.applyControls();
            EXPECT_LE(std::abs(car.getSpeed()), std::abs(speed)) << speed << " braked by " << brake;
            // A negative product means the sign flipped. From speed 0 the product is 0 whatever
            // happens, so there the check above is the one that holds the car at rest.
            EXPECT_GE(car.getSpeed() * speed, 0.0) << speed << " braked by " << brake;
        }
    }
}

TEST(ApplyControlsTest, FullThrottleClimbsThenHoldsExactlyAtTheCap) {
    struct Drive {
        Gear gear;
        double sign;
    };
    for (const Drive drive : {Drive{Gear::Forward, 1}, Drive{Gear::Reverse, -1}}) {
        // Caps of 1 are reached after ten steps of 0.1, whose sum falls short of 1 by rounding.
        Processor processor = scene::processor(scene::car({50, 5}, with(0.1, 1, 0.1, 1, 0.4)));
        Car& car = TestAccess::car(processor);
        car.setGear(drive.gear);
        car.setThrottle(1);
        for (int tick = 1; tick <= 10; ++tick) {
            processor.applyControls();
            EXPECT_NEAR(car.getSpeed(), drive.sign * 0.1 * tick, 1e-12) << "tick " << tick;
        }
        // The eleventh step passes 1 and is cut to the cap itself, so from here the comparison can
        // be exact.
        for (int tick = 11; tick <= 15; ++tick) {
            processor.applyControls();
            EXPECT_EQ(car.getSpeed(), drive.sign * 1.0) << "tick " << tick;
        }
    }
}

TEST(ApplyControlsTest, LoweringTheThrottleLowersTheCapAtOnce) {
    Processor processor = scene::processor(scene::car({50, 5}, with(0.1, 2, 0.1, 2, 0.4)));
    Car& car = TestAccess::car(processor);
    car.setGear(Gear::Forward);
    TestAccess::setSpeed(car, 2);
    car.setThrottle(0.25);
    processor.applyControls();
    // The cap is 2 * 0.25 = 0.5, reached in one tick from 2 with no brake applied.
    EXPECT_EQ(car.getSpeed(), 0.5);
}

TEST(MoveAllTest, MovesCarAndVehiclesAlongHeadingTimesSpeed) {
    Processor processor = scene::processor(
        scene::car({50, 5}),
        {scene::vehicle({10, 3}, 1, {0, 1}, 2), scene::vehicle({20, 3}, 1, {-0.6, 0.8}, 0.5),
         scene::vehicle({30, 3}, 1, {1, 0}, 0)});
    Car& car = TestAccess::car(processor);
    TestAccess::setSpeed(car, 0.5);
    processor.applyControls();
    processor.moveAll();

    EXPECT_DOUBLE_EQ(car.getLocation().x, 50.5);
    EXPECT_DOUBLE_EQ(car.getLocation().y, 5);
    const std::vector<Vehicle>& vehicles = TestAccess::vehicles(processor);
    EXPECT_DOUBLE_EQ(vehicles[0].getLocation().x, 10);
    EXPECT_DOUBLE_EQ(vehicles[0].getLocation().y, 5);
    // Heading (-0.6, 0.8) at speed 0.5 is a move of (-0.3, 0.4).
    EXPECT_DOUBLE_EQ(vehicles[1].getLocation().x, 19.7);
    EXPECT_DOUBLE_EQ(vehicles[1].getLocation().y, 3.4);
    EXPECT_EQ(vehicles[2].getLocation().x, 30);
    EXPECT_EQ(vehicles[2].getLocation().y, 3);
}

TEST(MoveAllTest, HeadingLengthScalesTheMove) {
    for (const double length : {1.0, 2.0, 0.5}) {
        Processor processor = scene::processor(scene::car({50, 5}));
        Car& car = TestAccess::car(processor);
        // Set directly to a length other than 1, which shows that moveAll uses the heading as it
        // stands: length 2 at speed 0.75 moves the car 1.5.
        TestAccess::setDirection(car, {length, 0});
        TestAccess::setSpeed(car, 0.75);
        processor.moveAll();
        EXPECT_DOUBLE_EQ(car.getLocation().x, 50 + 0.75 * length) << "heading length " << length;
    }
}

TEST(MoveAllTest, MovesAlongTheHeadingJustTurned) {
    Processor processor = scene::processor(scene::car({50, 5}, with(0.1, 2, 0.1, 2, 0.4, 0.1, 1)));
    Car& car = TestAccess::car(processor);
    TestAccess::setSpeed(car, 1);
    car.setSteering(1);
    processor.applyControls();
    processor.moveAll();
    // Speed 1 is above the min speed of 0.1, so the car turns the full rotation rate of 1 radian
    // before it moves. Moving along the old heading would end at (51, 5).
    EXPECT_DOUBLE_EQ(car.getLocation().x, 50 + std::cos(1.0));
    EXPECT_DOUBLE_EQ(car.getLocation().y, 5 + std::sin(1.0));
}

TEST(MoveAllTest, ZeroHeadingNeverMovesWhileSpeedFollowsControls) {
    Processor processor = scene::processor(scene::car({50, 5}));
    Car& car = TestAccess::car(processor);
    TestAccess::setDirection(car, {0, 0});
    car.setGear(Gear::Forward);
    car.setThrottle(1);
    car.setSteering(1);
    for (int tick = 0; tick < 5; ++tick) {
        processor.applyControls();
        processor.moveAll();
    }
    // Five ticks at full throttle gain 0.1 each, although the car gets nowhere.
    EXPECT_NEAR(car.getSpeed(), 0.5, 1e-12);
    EXPECT_EQ(car.getLocation().x, 50);
    EXPECT_EQ(car.getLocation().y, 5);
    // Turning must not rescale the heading to unit length here: dividing zero by a zero length
    // gives NaN, which fails these checks.
    EXPECT_EQ(TestAccess::heading(car).x, 0);
    EXPECT_EQ(TestAccess::heading(car).y, 0);
}

TEST(MoveAllTest, VehiclesPassThroughEachOtherAndTheCarUnchanged) {
    // Two vehicles on the car's own spot: nothing here tests for contact.
    Processor processor = scene::processor(
        scene::car({50, 5}),
        {scene::vehicle({50, 5}, 3, {1, 0}, 2), scene::vehicle({50, 5}, 2, {0, -1}, 1)});
    for (int tick = 0; tick < 3; ++tick) processor.moveAll();
    const std::vector<Vehicle>& vehicles = TestAccess::vehicles(processor);
    // Three moves of 2 from x = 50; the other vehicle goes three moves of 1 down from y = 5.
    EXPECT_DOUBLE_EQ(vehicles[0].getLocation().x, 56);
    EXPECT_DOUBLE_EQ(vehicles[1].getLocation().y, 2);
    EXPECT_EQ(TestAccess::speed(vehicles[0]), 2);
    EXPECT_EQ(TestAccess::size(vehicles[0]), 3);
    EXPECT_EQ(TestAccess::heading(vehicles[1]).y, -1);
}

TEST(MoveAllTest, VehicleLeavesTheSquareAndKeepsGoing) {
    Processor processor =
        scene::processor(scene::car({50, 5}), {scene::vehicle({999.5, 1000}, 1, {1, 0}, 2)});
    for (int tick = 0; tick < 3; ++tick) processor.moveAll();
    const Vehicle& vehicle = TestAccess::vehicles(processor)[0];
    // The first move already passes x = 1000, to 1001.5, and two more follow: the location is
    // neither clamped nor wrapped, and the vehicle stays in the list.
    EXPECT_DOUBLE_EQ(vehicle.getLocation().x, 1005.5);
    EXPECT_EQ(vehicle.getLocation().y, 1000);
    EXPECT_EQ(TestAccess::speed(vehicle), 2);
}

}  // namespace
}  // namespace roadsim
