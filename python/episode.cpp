/*
 * Steps a scenario in ticks that stay open between calls. judge() opens a tick and keeps its State
 * in `current`; the next step() lets the caller set controls on that State, closes the tick and
 * calls judge() again, which opens the next or settles the outcome. Observations, potentials and
 * drawing therefore read a tick that has begun but not ended. reset() fills one of `loop` and
 * `cars` by the car count, and every later choice between them follows from which is filled.
 */
#include "episode.hpp"

#include <algorithm>
#include <utility>

#include "engine/telemetry.hpp"
#include "learn/registry.hpp"
#include "world/car.hpp"

namespace roadsim::python {

namespace {

void writePair(double* out, Vector2 v) {
    out[0] = v.x;
    out[1] = v.y;
}

}  // namespace

Episode::Episode(const std::string& scenarioFile) : Episode(Loader(scenarioFile).load()) {}

// The member has to be named as this->scenario: the parameter of the same name has just been moved
// from. The loops stay empty until reset() builds one.
Episode::Episode(Processor scenario)
    : scenario(std::move(scenario)),
      processor(this->scenario),
      driver(RunMode::Manual, Driver::programControlStep) {
    reset();
}

void Episode::reset() {
    current.reset();
    loop.reset();
    cars.reset();
    processor = scenario;
    if (processor.carCount() > 1) {
        cars.emplace(processor);
    } else {
        loop.emplace(processor);
    }
    driver = Driver(RunMode::Manual, Driver::programControlStep);
    seenAtEnd.clear();
    cause = CrashCause{};
    endReported = false;
    judge();
}

// Replaces the stored start too, so a later plain reset() comes back to `next`.
void Episode::reset(Processor next) {
    scenario = std::move(next);
    reset();
}

// The tick's State when the time limit leaves one, and the outcome the program would see in it.
void Episode::judge() {
    // The first car drives while the episode runs: the loop of several has a tick while time is left.
    if (!(cars ? cars->hasTick() : loop->hasTick())) {
        current.reset();
        processor.updateVisibleVehicles(seenAtEnd);
        // Without a State stoppedAt() is not asked, so the time limit is the outcome here whatever
        // the car's position.
        outcome = EpisodeOutcome::TimeLimit;
        return;
    }
    if (cars) {
        cars->begin();
        current.emplace(cars->state(0));
    } else {
        current.emplace(loop->begin());
    }
    outcome = EpisodeOutcome::Running;
    if (std::optional<Outcome> stop = stoppedAt(*current, processor)) {
        const bool crashed = stop->kind == OutcomeKind::Crashed;
        // Every kind of stop other than a crash counts as an arrival. The State stays in
        // `current`, so the final tick can still be observed and drawn.
        outcome = crashed ? EpisodeOutcome::Crashed : EpisodeOutcome::Arrived;
        cause = std::move(stop->cause);
    }
}

template <typename SetControls>
bool Episode::step(SetControls&& set) {
    if (outcome != EpisodeOutcome::Running) {
        endReported = true;
        return false;
    }
    set(*current);
    // The State is dropped before its tick is closed; judge() then makes a new one.
    current.reset();
    if (cars) {
        // Car 0 already has its controls from the caller, so the built-in driver starts at 1.
        for (std::size_t i = 1; i < processor.carCount(); ++i) {
            if (!cars->inTick(i)) continue;
            State other = cars->state(i);
            if (Driver::goesOn(other)) Driver::autoDrive(other);
        }
        cars->end();
    } else {
        loop->end();
    }
    judge();
    endReported = outcome != EpisodeOutcome::Running;
    return true;
}

bool Episode::stepKey(char key) {
    return step([this, key](State& state) { driver.drive(state, key); });
}

bool Episode::stepControls(const Controls& controls) {
    return step([&controls](State& state) { setControls(state.getCar(), controls); });
}

std::int32_t Episode::getTick() const { return cars ? cars->getTick() : loop->getTick(); }

int Episode::observe(const ObservationOut& out, int rowsToClear) const {
    const Car& car = Telemetry::car(processor);
    writePair(out.car, car.getLocation());
    writePair(out.car + 2, Telemetry::heading(car));
    out.car[4] = car.getSpeed();
    out.car[5] = static_cast<double>(Telemetry::gear(car));

    const Destination destination = car.getDestination();
    writePair(out.destination, destination.point);
    out.destination[2] = destination.size;

    const std::vector<Vehicle>& seen = this->seen();
    const int rows = static_cast<int>(std::min<std::size_t>(seen.size(), vehicleRows));
    for (int i = 0; i < rows; ++i) {
        const Vehicle& vehicle = seen[static_cast<std::size_t>(i)];
        double* row = out.vehicles + static_cast<std::ptrdiff_t>(i) * vehicleFields;
        writePair(row, vehicle.getLocation());
        writePair(row + 2, Telemetry::heading(vehicle));
        row[4] = Telemetry::speed(vehicle);
        row[5] = Telemetry::size(vehicle);
        out.mask[i] = 1;
    }
    // With 2 rows written and rowsToClear 5, doubles 12 to 29 and mask entries 2 to 4 become zero.
    if (rowsToClear > rows) {
        std::fill(out.vehicles + static_cast<std::ptrdiff_t>(rows) * vehicleFields,
                  out.vehicles + static_cast<std::ptrdiff_t>(rowsToClear) * vehicleFields, 0.0);
        std::fill(out.mask + rows, out.mask + rowsToClear, std::int8_t{0});
    }
    return rows;
}

void Episode::observeEgo(const EgoShape& shape, float* out) const {
    roadsim::observeEgo(shape, Telemetry::road(processor), Telemetry::car(processor), seen(), out);
}

double Episode::potential(RewardType reward) const { return potentialOf(reward, Telemetry::car(processor)); }

}  // namespace roadsim::python
