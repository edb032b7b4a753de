/*
 * Turns the end of a run into an Outcome. While a run goes on, stoppedAt() yields nothing; on the
 * stopping tick it picks the kind and, for a crash, has crashCause() test the car against the
 * world. That works only before the next move, because the positions are read from the processor
 * and not from the State. timedOut() and unreadable() cover runs that end without a stopping
 * State.
 */
#include "drive/outcome.hpp"

#include <algorithm>
#include <utility>

#include "drive/driver.hpp"
#include "engine/telemetry.hpp"

namespace roadsim {

const char* outcomeName(OutcomeKind kind) {
    switch (kind) {
        case OutcomeKind::Arrived:
            return "arrived";
        case OutcomeKind::Crashed:
            return "crashed";
        case OutcomeKind::TimeLimit:
            return "time_limit";
        // Leaves the switch to share the final return with a value outside the enum.
        case OutcomeKind::Error:
            break;
    }
    return "error";
}

std::vector<std::string> CrashCause::reasons() const {
    std::vector<std::string> list;
    if (offRoad) list.emplace_back("off_road");
    if (!vehicles.empty()) list.emplace_back("contact");
    return list;
}

CrashCause crashCause(const Processor& processor, std::size_t car) {
    CrashCause cause;
    cause.offRoad = !processor.isOnRoad(car);
    for (const Vehicle& vehicle : Telemetry::vehicles(processor)) {
        if (processor.touches(car, vehicle)) cause.vehicles.push_back(Telemetry::id(vehicle));
    }
    for (std::size_t j = 0; j < processor.carCount(); ++j) {
        // Without the index test the car would touch itself; a crashed car still counts, an
        // arrived one does not.
        if (j == car || processor.standing(j) == CarStanding::Gone) continue;
        const Vehicle other = processor.asVehicle(j);
        if (processor.touches(car, other)) cause.vehicles.push_back(Telemetry::id(other));
    }
    return cause;
}

std::optional<Outcome> stoppedAt(const State& state, const Processor& processor, std::size_t car) {
    if (Driver::goesOn(state)) return std::nullopt;
    Outcome outcome;
    // Ticks count from 0, so a stop on tick 41 means 42 callback calls.
    outcome.ticks = state.getTick() + 1;
    if (state.isCrashed()) {
        outcome.kind = OutcomeKind::Crashed;
        outcome.cause = crashCause(processor, car);
    } else {
        outcome.kind = OutcomeKind::Arrived;
    }
    return outcome;
}

Outcome timedOut(const Processor& processor) {
    Outcome outcome;
    outcome.kind = OutcomeKind::TimeLimit;
    // A limit of 100 runs ticks 0 to 99; a limit of -5 runs none and reports 0.
    outcome.ticks = std::max<std::int32_t>(Telemetry::timeLimit(processor), 0);
    return outcome;
}

Outcome unreadable(std::string message) {
    Outcome outcome;
    outcome.kind = OutcomeKind::Error;
    outcome.message = std::move(message);
    return outcome;
}

}  // namespace roadsim
