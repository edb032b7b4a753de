#pragma once
// One scenario run to its end without a terminal: the engine's own loop with the program's own
// driving rules, and what came of it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drive/outcome.hpp"
#include "drive/run_mode.hpp"
#include "drive/scenario_files.hpp"
#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "world/vector2.hpp"

namespace roadsim {

// Who drives. By default the scenario's mode.txt decides (automatic without one).
struct DriverChoice {
    std::optional<RunMode> mode;
    // The key script: the bytes the program would read from a pipe, one per tick, none once
    // they run out. Used when the run is manual.
    std::string keys;
};

struct Evaluation {
    std::string scenario;  // the path as given
    // In a scenario of several cars: which car this is (0 the first) and how many there are.
    std::size_t car = 0;
    std::size_t cars = 1;
    Outcome outcome;
    RunMode mode = RunMode::Automatic;
    // The rest describes the world as the run left it; all zero for an unreadable scenario.
    Vector2 location{0, 0};
    double speed = 0;
    Vector2 heading{0, 0};
    double destinationDistance = 0;
    // How near arrival needs the car to stand: the destination's reach.
    double arrivalDistance = 0;
    // The smallest centre-to-centre distance between the car and any vehicle, over the
    // positions at the start of every tick and at the end; none without vehicles.
    std::optional<double> nearestVehicle;
    // The distance the car covered.
    double pathLength = 0;
    // The first car's evaluation holds those of the other cars, in car order. The run is the
    // program's run, keys for the first car, the others driven by the built-in driver; it goes
    // on after the first car's run has ended until every car's has (the observers see the first
    // car's ticks only, as the program shows them).
    std::vector<Evaluation> others;
};

// Told about a run as it goes: the world as read, every tick after the driver set the
// controls, and the world as the run left it. Any of them may be empty.
struct RunObserver {
    std::function<void(const Processor& world)> start;
    std::function<void(const State& state, const Processor& world)> tick;
    std::function<void(const Processor& world, const Evaluation& evaluation)> end;
};

// Reads the scenario at `path` and runs it to its end; a scenario that cannot be read gives the
// outcome Error with the reader's message. Never pauses between ticks.
Evaluation evaluate(const std::string& path, const DriverChoice& driver,
                    const std::vector<RunObserver>& observers = {});

// Runs an engine already built: the part of evaluate() after reading.
Evaluation run(Processor& world, const std::string& scenario, RunMode mode,
               const std::string& keys, const std::vector<RunObserver>& observers = {});

}  // namespace roadsim
