#pragma once
// The engine's tick loop, one tick at a time. Processor::run drives it with a callback; a caller
// that supplies each tick's controls from outside (a stepping environment) drives it itself:
// begin() gives the tick's State, the caller sets the car's controls through it, end() moves.

#include <cstdint>
#include <vector>

#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

class TickLoop {
public:
    // The processor must outlive the loop; the loop starts at tick 0, not yet crashed.
    explicit TickLoop(Processor& processor);
    TickLoop(const TickLoop&) = delete;
    TickLoop& operator=(const TickLoop&) = delete;

    // True while the time limit leaves the current tick to run.
    bool hasTick() const;
    // Judges what the car sees and whether it has arrived; the State refers into the loop and
    // the processor and is valid until end().
    State begin();
    // The controls take effect, the car and every vehicle move, and the move is judged for the
    // next tick's State.
    void end();

    std::int32_t getTick() const { return tick; }
    // Whether the last move left the car off every lane or touching a vehicle.
    bool isCrashed() const { return crashed; }

private:
    Processor& processor;
    std::vector<Vehicle> visibleVehicles;
    std::int32_t tick = 0;
    bool crashed = false;
};

}  // namespace roadsim
