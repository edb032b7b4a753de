/*
 * Runs a scenario without pauses and sums up where it left each car. evaluate() reads the files,
 * builds the world and hands it to run(), which plays a one-car world itself and passes several
 * cars to runCars(). Both feed the key script to a Driver, measure each car with a Track and turn
 * the stop or the time limit into an Outcome. Observers hear start before the first tick and end
 * once the evaluation is complete.
 */
#include "eval/evaluation.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "drive/driver.hpp"
#include "drive/first_among_cars.hpp"
#include "drive/run_settings.hpp"
#include "engine/telemetry.hpp"
#include "eval/stop_request.hpp"
#include "scenario/loader.hpp"

namespace roadsim {

namespace {

double distance(Vector2 a, Vector2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Follows the car's path and its nearest vehicle, with squared distances inside the loop.
class Track {
public:
    explicit Track(const Processor& world, std::size_t car = 0)
        : world(world), car(car), last(world.carAt(car).getLocation()) {}

    // Called before the tick's move, this measures the position the tick starts from. The path
    // starts where the car stood at construction, so a first call before any move adds nothing.
    void see() {
        const Vector2 at = world.carAt(car).getLocation();
        length += distance(at, last);
        last = at;
        for (const Vehicle& vehicle : Telemetry::vehicles(world)) {
            const Vector2 v = vehicle.getLocation();
            const double dx = at.x - v.x;
            const double dy = at.y - v.y;
            const double squared = dx * dx + dy * dy;
            if (squared < nearestSquared) nearestSquared = squared;
        }
    }

    double pathLength() const { return length; }
    std::optional<double> nearest() const {
        // With no vehicles nearestSquared is still infinite, so there is no distance to give. The
        // cars of a several-car world do not count here, only the scenario's vehicles.
        if (Telemetry::vehicles(world).empty()) return std::nullopt;
        return std::sqrt(nearestSquared);
    }

private:
    const Processor& world;
    std::size_t car;
    Vector2 last;
    double length = 0;
    double nearestSquared = std::numeric_limits<double>::infinity();
};

// The car as the run left it.
Evaluation evaluationOf(const Processor& world, std::size_t i, const std::string& scenario, RunMode mode,
                        Outcome outcome, const Track& track) {
    Evaluation evaluation;
    evaluation.scenario = scenario;
    evaluation.car = i;
    evaluation.cars = world.carCount();
    evaluation.outcome = std::move(outcome);
    // The caller's mode applies to car 0 alone; the built-in driver has the others.
    evaluation.mode = i == 0 ? mode : RunMode::Automatic;
    const Car& car = world.carAt(i);
    evaluation.location = car.getLocation();
    evaluation.speed = car.getSpeed();
    evaluation.heading = Telemetry::heading(car);
    evaluation.destinationDistance = distance(car.getLocation(), car.getDestination().point);
    evaluation.arrivalDistance = car.getDestination().reach();
    evaluation.nearestVehicle = track.nearest();
    evaluation.pathLength = track.pathLength();
    return evaluation;
}

Evaluation runCars(Processor& world, const std::string& scenario, RunMode mode, const std::string& keys,
                   const std::vector<RunObserver>& observers) {
    Driver driver(mode, Driver::programControlStep);
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < world.carCount(); ++i) tracks.emplace_back(world, i);
    std::vector<std::optional<Outcome>> stopped(world.carCount());
    const auto first = [&](State& state, std::size_t) {
        const auto tick = static_cast<std::size_t>(state.getTick());
        // The script is indexed by tick: with keys "ab", tick 0 gets 'a', tick 1 gets 'b' and
        // later ticks get '\0', meaning no key.
        const char key = tick < keys.size() ? keys[tick] : '\0';
        const bool goOn = driver.drive(state, driver.takesKeys() ? key : '\0');
        tracks[0].see();
        for (const RunObserver& observer : observers) {
            if (observer.tick) observer.tick(state, world);
        }
        // The outcome is taken at the tick that stops the car, while the State that tells the
        // reason is still valid.
        if (!goOn) stopped[0] = stoppedAt(state, world, 0);
        return goOn;
    };
    const auto other = [&](std::size_t i, const State& state) {
        tracks[i].see();
        if (!Driver::goesOn(state)) stopped[i] = stoppedAt(state, world, i);
    };
    runFirstAmongCars(world, first, std::chrono::milliseconds(0), other, true);

    std::vector<Evaluation> all;
    for (std::size_t i = 0; i < world.carCount(); ++i) {
        // A car's last move is part of its path, as for the one car that runs out of time.
        if (!stopped[i]) tracks[i].see();
        // A car with no recorded stop was still driving when the time ran out. Each outcome is
        // moved out once, so `stopped` must not be read after this loop.
        all.push_back(evaluationOf(world, i, scenario, mode, stopped[i] ? std::move(*stopped[i]) : timedOut(world),
                                   tracks[i]));
    }
    Evaluation evaluation = std::move(all.front());
    // A world holds at least one car, so begin() + 1 is valid. The others must be in place before
    // the end observers below are given the evaluation.
    evaluation.others.assign(std::make_move_iterator(all.begin() + 1), std::make_move_iterator(all.end()));
    for (const RunObserver& observer : observers) {
        if (observer.end) observer.end(world, evaluation);
    }
    return evaluation;
}

}  // namespace

Evaluation run(Processor& world, const std::string& scenario, RunMode mode,
               const std::string& keys, const std::vector<RunObserver>& observers) {
    for (const RunObserver& observer : observers) {
        if (observer.start) observer.start(world);
    }
    if (world.carCount() > 1) return runCars(world, scenario, mode, keys, observers);
    Driver driver(mode, Driver::programControlStep);
    Track track(world);
    std::optional<Outcome> stopped;
    // The result of run() is not needed: `stopped` stays empty exactly when the callback never
    // ended the run.
    world.run(
        [&](State& state) {
            const auto tick = static_cast<std::size_t>(state.getTick());
            const char key = tick < keys.size() ? keys[tick] : '\0';
            const bool goOn = driver.drive(state, driver.takesKeys() ? key : '\0');
            track.see();
            for (const RunObserver& observer : observers) {
                if (observer.tick) observer.tick(state, world);
            }
            if (goOn) return true;
            stopped = stoppedAt(state, world);
            return false;
        },
        std::chrono::milliseconds(0));
    // On a time-out the last move comes after the last callback, and only this call adds it to the
    // path and the nearest distance.
    track.see();

    Evaluation evaluation =
        evaluationOf(world, 0, scenario, mode, stopped ? std::move(*stopped) : timedOut(world), track);
    for (const RunObserver& observer : observers) {
        if (observer.end) observer.end(world, evaluation);
    }
    return evaluation;
}

Evaluation evaluate(const std::string& path, const DriverChoice& driver,
                    const std::vector<RunObserver>& observers) {
    const ScenarioFiles files = scenarioFiles(path);
    RunMode mode = RunMode::Automatic;
    // The caller's choice wins, then the scenario's settings file, then automatic.
    if (driver.mode) {
        mode = *driver.mode;
    } else if (files.settings) {
        mode = readRunSettings(*files.settings, stopRequested).mode;
    }
    // The world fields keep their zero defaults, and no observer is called for a scenario that
    // fails here.
    const auto failed = [&](std::string message) {
        Evaluation evaluation;
        evaluation.scenario = path;
        evaluation.outcome = unreadable(std::move(message));
        evaluation.mode = mode;
        return evaluation;
    };
    std::string text;
    if (const int error = readWhole(files.input, text, stopRequested); error != 0)
        return failed(openError(files.input, error));
    // Built inside the try but run outside it, so that only an error from loading is reported as
    // an unreadable scenario.
    std::optional<Processor> world;
    try {
        world.emplace(Loader(Loader::Text{std::move(text)}).load());
    } catch (const std::runtime_error& error) {
        return failed(error.what());
    }
    return run(*world, path, mode, driver.keys, observers);
}

}  // namespace roadsim
