#pragma once
// How a run ended and why, judged with the engine's own checks and the driver's own stopping
// rule. roadsim-eval reports these; any other tool that runs scenarios without a terminal (a
// stepping environment, a language binding) uses the same functions so that it reports the same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/processor.hpp"
#include "engine/state.hpp"

namespace roadsim {

enum class OutcomeKind { Arrived, Crashed, TimeLimit, Error };

// The name in reports: "arrived", "crashed", "time_limit" or "error".
const char* outcomeName(OutcomeKind kind);

// Why the car counts as crashed where it stands now: the engine's two halves of the judgement.
struct CrashCause {
    // The car's centre lies on no lane.
    bool offRoad = false;
    // The ids of every vehicle that touches the car, in scenario order, then those of the other
    // driven cars it touches (car_1, car_2, ...: see Processor::asVehicle).
    std::vector<std::string> vehicles;

    // "off_road" and/or "contact", in that order; empty when the car has not crashed.
    std::vector<std::string> reasons() const;
};

// Judges car `car` (the first, by default) as it stands in `processor`. Within a tick callback
// the world is where the previous tick's move left it, so this tells why that tick's State
// reports a crash.
CrashCause crashCause(const Processor& processor, std::size_t car = 0);

struct Outcome {
    OutcomeKind kind = OutcomeKind::TimeLimit;
    // Calls of the tick callback. For Arrived and Crashed the last of them is the tick on which
    // the program stops (its index is ticks - 1); for TimeLimit it is the time limit (0 when the
    // limit is 0 or negative); for Error it is 0.
    std::int32_t ticks = 0;
    // Crashed only.
    CrashCause cause;
    // Error only: the reader's "Cannot parse ..." message, or "cannot open FILE: reason".
    std::string message;
};

// The outcome with which `state` stops the run, as the program stops on it (on a crash or an
// arrival; a crash wins when a tick reports both), with `processor` the engine that built the
// state (and `car` the car whose state it is). nullopt while the run goes on.
std::optional<Outcome> stoppedAt(const State& state, const Processor& processor, std::size_t car = 0);
// A run whose callback never stopped it: the time limit was used up.
Outcome timedOut(const Processor& processor);
// A scenario that could not be read.
Outcome unreadable(std::string message);

}  // namespace roadsim
