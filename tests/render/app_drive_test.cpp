// How the front end drives the car: the keyboard table, the built-in driver, stopping the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "engine/state.hpp"
#include "render/app.hpp"
#include "support/memory_file.hpp"
#include "support/test_access.hpp"
#include "support/vterm_screen.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"

namespace roadsim {
namespace {

// Drives an App one tick at a time with no real terminal and checks what it does to the car. A
// test types keys into a pipe, then a tick wraps the car in a State and hands it to App::onTick.
// Afterwards the test reads the controls back through TestAccess, along with the flag that says
// whether to go on. Keys must be typed before the tick that is to see them. App and car live on
// between ticks, so throttle and chosen direction carry over, and the table tests therefore build
// a new Front for each case.
constexpr int screenColumns = 40;
constexpr int screenRows = 12;

struct Controls {
    Gear gear;
    double steering;
    double throttle;
    double brake;
    // Doubles are compared exactly: a control is expected to be assigned, not summed up, so 0.8
    // must come back as the same 0.8.
    bool operator==(const Controls&) const = default;
};

const char* nameOf(Gear gear) {
    switch (gear) {
        case Gear::Neutral:
            return "Neutral";
        case Gear::Forward:
            return "Forward";
        case Gear::Reverse:
            return "Reverse";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Controls. Without it the message would show raw bytes.
void PrintTo(const Controls& controls, std::ostream* out) {
    *out << "{" << nameOf(controls.gear) << ", steering " << controls.steering << ", throttle "
         << controls.throttle << ", brake " << controls.brake << "}";
}

Controls controlsOf(const Car& car) {
    return {TestAccess::gear(car), TestAccess::steering(car), TestAccess::throttle(car),
            TestAccess::brake(car)};
}

void setControls(Car& car, const Controls& controls) {
    car.setGear(controls.gear);
    car.setSteering(controls.steering);
    car.setThrottle(controls.throttle);
    car.setBrake(controls.brake);
}

// The keyboard: bytes written here are what the console's key poll finds.
class KeyPipe {
public:
    // When this throws, the destructor does not run, so the descriptors that were not set are not
    // closed.
    KeyPipe() {
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~KeyPipe() {
        close(ends[0]);
        close(ends[1]);
    }
    // A copy would close the same two descriptors a second time.
    KeyPipe(const KeyPipe&) = delete;
    KeyPipe& operator=(const KeyPipe&) = delete;

    int readEnd() const { return ends[0]; }
    // Returns void because ASSERT_EQ leaves the function with a plain return. The size check also
    // catches a short write.
    void type(std::string_view keys) const {
        ASSERT_EQ(write(ends[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

private:
    int ends[2];
};

// An App on a console that draws into memory and reads keys from a pipe, and a world to drive:
// the car at (10, 5) heading +x, its destination at (50, 5) of size 2, on one lane.
class Front {
public:
    Front(RunMode mode, double controlStep = 0.8)
        : console(options(file, keys)), app(mode, controlStep, console) {}

    // The tests read front.car after this call, so they rely on the controls being set through the
    // State on this very car.
    bool tick(std::int32_t tickIndex = 1, bool crashed = false, bool arrived = false) {
        State state(tickIndex, 100, car, road, visible, crashed, arrived);
        return app.onTick(state);
    }

    // What has been drawn so far.
    VtermScreen::Cell cell(int column, int row) {
        screen.feedFrom(file.descriptor());
        return screen.cell(column, row);
    }

    // Members are built in the order declared: file and keys must stand before console, whose
    // options use both, and console before app, which is given it. Destruction runs the other way,
    // so the pipe closes last but one.
    MemoryFile file;
    KeyPipe keys;
    Road road{{Lane({0, 0}, {30, 10})}, {}};
    std::vector<Vehicle> visible;
    Car car{{10, 5}, {1, 0}, {{50, 5}, 2}, CarParameters{}};

private:
    // Static, because it runs in the initialiser list, before the Front is complete.
    static Console::Options options(const MemoryFile& file, const KeyPipe& keys) {
        return fileOutput(file, Console::Output::Optimised, screenColumns, screenRows,
                          keys.readEnd());
    }

    Console console;
    App app;
    VtermScreen screen{screenColumns, screenRows};
};

// The car's cell, (10, 5) shifted by one.
constexpr int carColumn = 11;
constexpr int carRow = 6;

TEST(AppDrive, KeyTableInEitherCase) {
    // Controls left by earlier ticks, so that every reset and every kept value shows.
    const Controls before{Gear::Forward, 0.3, 0.2, 0.4};
    struct Case {
        char key;  // 0: no key at all
        Controls after;
    };
    // Gear, steering and brake fall back to neutral and 0 on each tick unless the key sets them,
    // while throttle stays at its earlier 0.2 unless the key is 'e'. Other keys, such as 'x' and
    // escape, act like no key.
    const Case cases[] = {
        {'w', {Gear::Forward, 0, 0.2, 0}},  {'s', {Gear::Reverse, 0, 0.2, 0}},
        {'e', {Gear::Neutral, 0, 0.8, 0}},  {'q', {Gear::Neutral, 0, 0.2, 0.8}},
        {'a', {Gear::Neutral, -0.8, 0.2, 0}}, {'d', {Gear::Neutral, 0.8, 0.2, 0}},
        {'x', {Gear::Neutral, 0, 0.2, 0}},  {'\x1b', {Gear::Neutral, 0, 0.2, 0}},
        {0, {Gear::Neutral, 0, 0.2, 0}},
    };
    for (const Case& c : cases) {
        for (const bool upper : {false, true}) {
            // Escape and 0 have no upper case, so toupper returns them as they are and those cases
            // run twice alike.
            const char key = upper ? static_cast<char>(std::toupper(c.key)) : c.key;
            SCOPED_TRACE(testing::Message() << "key code " << static_cast<int>(key));
            Front front(RunMode::Manual);
            setControls(front.car, before);
            // With nothing typed the pipe is empty, and the tick has to return without waiting for
            // a key.
            if (key != 0) front.keys.type(std::string(1, key));
            EXPECT_TRUE(front.tick());
            EXPECT_EQ(controlsOf(front.car), c.after);
        }
    }
}

TEST(AppDrive, DirectionKeysAndThrottleOverSeveralTicks) {
    struct Case {
        const char* keys;   // one per tick, '.' for a tick without a key
        const char* gears;  // after each tick: N, F or R
        double throttle;    // after the last tick
    };
    // The gear drops to neutral on a tick without a key, but the direction is remembered: in
    // "w..e" the gears go F, N, N, and 'e' brings F back. Pressing the same direction again
    // cancels it, so "ww" ends in N, and in "wew" the second 'w' does so while throttle stays 0.8.
    // 'e' with no direction chosen leaves N.
    const Case cases[] = {
        {"ww", "FN", 0},      {"ss", "RN", 0},        {"e", "N", 0.8},
        {"se", "RR", 0.8},    {"we", "FF", 0.8},      {"ws", "FR", 0},
        {"sw", "RF", 0},      {"wew", "FFN", 0.8},    {"e.w", "NNF", 0.8},
        {"w..e", "FNNF", 0.8}, {"sqe", "RNR", 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Front front(RunMode::Manual);
        const std::string keys = c.keys;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] != '.') front.keys.type(keys.substr(i, 1));
            front.tick(static_cast<std::int32_t>(i));
            // Indexing works only while Neutral, Forward and Reverse have the values 0, 1 and 2.
            const char gear = "NFR"[static_cast<int>(TestAccess::gear(front.car))];
            EXPECT_EQ(gear, c.gears[i]) << "after tick " << i;
        }
        EXPECT_EQ(TestAccess::throttle(front.car), c.throttle);
    }
}

TEST(AppDrive, KeysTypedWithinOneTickAreTakenOnePerTick) {
    Front front(RunMode::Manual);
    front.keys.type("ad");
    front.tick(0);
    EXPECT_EQ(TestAccess::steering(front.car), -0.8);
    front.tick(1);
    EXPECT_EQ(TestAccess::steering(front.car), 0.8);
    // Both keys are used up by now, so steering returns to the centre.
    front.tick(2);
    EXPECT_EQ(TestAccess::steering(front.car), 0);
}

TEST(AppDrive, AutomaticDriver) {
    // As a previous tick might have left them; the built-in driver never steers.
    const Controls before{Gear::Forward, 0.3, 0.2, 0};
    struct Case {
        const char* name;
        std::int32_t tick;
        Vector2 car;
        Vector2 destination;  // of size 2
        Controls after;
    };
    // Tick 0 picks gear and throttle from the x coordinates and does not look at arrival, so even
    // a car on its destination sets off. Later ticks brake once the distance is no more than the
    // size: from 48 to 50 is 2 and brakes, from 47.99 it is 2.01 and the controls stay as they
    // were.
    const Case cases[] = {
        {"tick 0, destination ahead", 0, {10, 5}, {50, 5}, {Gear::Forward, 0.3, 0.01, 0}},
        {"tick 0, destination behind", 0, {60, 5}, {50, 5}, {Gear::Reverse, 0.3, 0.05, 0}},
        {"tick 0, same x", 0, {50, 1}, {50, 9}, {Gear::Forward, 0.3, 0.01, 0}},
        {"tick 0, already there", 0, {50, 5}, {50, 5}, {Gear::Forward, 0.3, 0.01, 0}},
        {"later, exactly size away", 1, {48, 5}, {50, 5}, {Gear::Neutral, 0.3, 0.2, 1}},
        {"later, on the point", 7, {50, 5}, {50, 5}, {Gear::Neutral, 0.3, 0.2, 1}},
        {"later, further away", 1, {47.99, 5}, {50, 5}, before},
        {"later, behind and far", 3, {60, 5}, {50, 5}, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Front front(RunMode::Automatic);
        // Heading away from the destination: only the x coordinates count.
        front.car = Car(c.car, {-1, 0}, {c.destination, 2}, CarParameters{});
        setControls(front.car, before);
        front.keys.type("d");  // the keyboard has no say
        EXPECT_TRUE(front.tick(c.tick));
        EXPECT_EQ(controlsOf(front.car), c.after);
    }
}

TEST(AppDrive, ACrashOrAnArrivalStopsTheRunAfterTheFrameAndTheControls) {
    struct Case {
        bool crashed;
        bool arrived;
        bool goOn;
    };
    const Case cases[] = {
        {false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const RunMode mode : {RunMode::Manual, RunMode::Automatic}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (mode == RunMode::Manual ? "manual" : "automatic")
                                            << " crashed " << c.crashed << " arrived "
                                            << c.arrived);
            Front front(mode);
            front.keys.type("d");
            EXPECT_EQ(front.tick(0, c.crashed, c.arrived), c.goOn);
            EXPECT_EQ(front.cell(carColumn, carRow), (VtermScreen::Cell{'@', 11, 0}));
            // The car starts with all controls at 0, so throttle is 0 in manual mode, and the
            // typed 'd' has no effect in automatic mode.
            const Controls expected = mode == RunMode::Manual
                                          ? Controls{Gear::Neutral, 0.8, 0, 0}
                                          : Controls{Gear::Forward, 0, 0.01, 0};
            EXPECT_EQ(controlsOf(front.car), expected);
        }
    }
}

TEST(AppDrive, ControlStepOutsideZeroToOneBecomesAHalf) {
    // The range excludes 0 and includes 1. NaN compares false with everything, so a check written
    // as "too small or too large" would let it through.
    const std::pair<double, double> cases[] = {
        {0, 0.5},   {-1, 0.5},  {1.5, 0.5}, {std::numeric_limits<double>::quiet_NaN(), 0.5},
        {1, 1},     {0.8, 0.8}, {0.25, 0.25},
    };
    for (const auto& [given, step] : cases) {
        SCOPED_TRACE(testing::Message() << "step " << given);
        Front front(RunMode::Manual, given);
        // Two keys give two ticks, showing that the one step serves both throttle and steering.
        front.keys.type("ea");
        front.tick(0);
        EXPECT_EQ(TestAccess::throttle(front.car), step);
        front.tick(1);
        EXPECT_EQ(TestAccess::steering(front.car), -step);
    }
}

}  // namespace
}  // namespace roadsim
