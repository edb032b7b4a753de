/*
 * Runs a world whose cars are all driven from outside, one tick per step. A reset copies the kept
 * scenario into the working world and judges tick 0; a step applies the controls, ends the tick
 * and judges the next. judge() leaves that tick begun, so the States it makes serve both the
 * observations and the next step's controls.
 */
#include "cars_world.hpp"

#include <utility>

#include "drive/outcome.hpp"
#include "engine/telemetry.hpp"
#include "learn/registry.hpp"

namespace roadsim::python {

CarsWorld::CarsWorld(Processor scenario) : scenario(std::move(scenario)), processor(this->scenario) {
    reset();
}

void CarsWorld::reset() {
    // The loop and the States go before the world they were made from is overwritten.
    loop.reset();
    seats.clear();
    processor = scenario;
    seats.resize(processor.carCount());
    loop.emplace(processor);
    judge();
}

void CarsWorld::reset(Processor next) {
    scenario = std::move(next);
    reset();
}

// Each car still driving: its State of the new tick and the outcome it shows, or the time limit.
void CarsWorld::judge() {
    const bool tickLeft = loop->hasTick();
    if (tickLeft) loop->begin();
    for (std::size_t i = 0; i < seats.size(); ++i) {
        Seat& seat = seats[i];
        // A car that ended is skipped, so it keeps its outcome, its cause and the State it ended
        // in.
        if (seat.outcome != EpisodeOutcome::Running) continue;
        seat.state.reset();
        if (!tickLeft) {
            // With no tick left there is no State, so observeEgo() reads this list instead.
            processor.updateVisibleVehicles(i, seat.seenAtEnd);
            seat.outcome = EpisodeOutcome::TimeLimit;
            continue;
        }
        seat.state.emplace(loop->state(i));
        if (std::optional<Outcome> stop = stoppedAt(*seat.state, processor, i)) {
            const bool crashed = stop->kind == OutcomeKind::Crashed;
            seat.outcome = crashed ? EpisodeOutcome::Crashed : EpisodeOutcome::Arrived;
            seat.cause = std::move(stop->cause);
        }
    }
}

bool CarsWorld::over() const {
    for (const Seat& seat : seats) {
        if (seat.in) return false;
    }
    return true;
}

void CarsWorld::step(const char* keys, const Controls* controls) {
    bool driving = false;
    for (std::size_t i = 0; i < seats.size(); ++i) {
        Seat& seat = seats[i];
        seat.stepped = seat.in;
        // A car that ended at tick 0 takes part only to report its ending.
        seat.ticked = seat.in && seat.outcome == EpisodeOutcome::Running;
        if (!seat.ticked) continue;
        driving = true;
        if (keys != nullptr) {
            seat.driver.drive(*seat.state, keys[i]);
        } else {
            setControls(seat.state->getCar(), controls[i]);
        }
    }
    // When no car is driving, no tick runs and the step only clears `in`.
    if (driving) {
        for (Seat& seat : seats) {
            if (seat.ticked) seat.state.reset();
        }
        loop->end();
        judge();
    }
    for (Seat& seat : seats) {
        // Set after judge(): a car that crashes in this step has `stepped` true and `in` false,
        // and the next step clears `stepped` too.
        if (seat.stepped) seat.in = seat.outcome == EpisodeOutcome::Running;
    }
}

void CarsWorld::observeEgo(std::size_t i, const EgoShape& shape, float* out) const {
    const Seat& seat = seats[i];
    const Road& road = Telemetry::road(processor);
    if (seat.state) {
        roadsim::observeEgo(shape, road, seat.state->getCar(), seat.state->getVisibleVehicles(), out);
    } else {
        roadsim::observeEgo(shape, road, processor.carAt(i), seat.seenAtEnd, out);
    }
}

double CarsWorld::potential(std::size_t i, RewardType reward) const { return potentialOf(reward, processor.carAt(i)); }

std::optional<std::size_t> CarsWorld::shown() const {
    for (std::size_t i = 0; i < seats.size(); ++i) {
        const Seat& seat = seats[i];
        if (seat.state && (seat.in || seat.stepped)) return i;
    }
    return std::nullopt;
}

}  // namespace roadsim::python
