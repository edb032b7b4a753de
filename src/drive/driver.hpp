#pragma once
// The driving rules of a run, without a console: the keyboard's key table and the built-in
// driver, one tick at a time. The terminal front end and the headless tools share them.

#include <array>
#include <cstdint>

#include "drive/run_mode.hpp"
#include "engine/state.hpp"

namespace roadsim {

class Driver {
public:
    // The program's control step: a key of the key table sets 0.8 of throttle, brake or steering.
    static constexpr double programControlStep = 0.8;
    // The key table's keys as a learner's actions number them: 0 no key, then W, S, E, Q, A, D.
    static constexpr std::array<char, 7> keys{0, 'w', 's', 'e', 'q', 'a', 'd'};

    // A controlStep outside (0, 1] is replaced by 0.5.
    Driver(RunMode mode, double controlStep);

    // Only manual driving takes a key; the caller asks for one only then, since taking a key
    // uses it up.
    bool takesKeys() const { return mode == RunMode::Manual; }

    // Sets the car's controls for this tick: from `key` (0 for none) when manual, by the
    // built-in driver otherwise. Returns false when the run stops here: on a crash or an arrival.
    bool drive(State& state, char key);

    // One tick of manual driving: steering straight, gear neutral and brake released, then the
    // row of the key table that `key` names, if any.
    void driveByKey(Car& car, char key);
    // The built-in driver: on tick 0 it picks forward or reverse from the x coordinates alone;
    // later it stops the car once it is within the destination's size of its point.
    static void autoDrive(State& state);
    // The run goes on until the car has crashed or arrived.
    static bool goesOn(const State& state);

    RunMode getMode() const { return mode; }
    double getControlStep() const { return controlStep; }
    std::int32_t getDriveDirection() const { return driveDirection; }

private:
    RunMode mode;
    // The direction last chosen with W or S: 1 forward, -1 reverse, 0 none yet.
    std::int32_t driveDirection = 0;
    double controlStep;
};

}  // namespace roadsim
