#pragma once
// Worlds of several cars, every car an agent: each step takes one action per car of every
// world and writes every car's "ego" observation, reward and flags into numpy arrays, the
// worlds stepped on a pool of threads without the GIL. One world is roadsim.ParallelEnv's;
// many are roadsim.ParallelVectorEnv's, one row per car of every world (world w's car i in
// row w * cars + i).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cars_world.hpp"
#include "common.hpp"
#include "frames.hpp"
#include "learner_choice.hpp"
#include "pool/work_pool.hpp"

namespace roadsim::python {

class ParallelEnv {
public:
    // `worlds` worlds of the scenario at `scenario`, or when `family` is not empty of scenarios
    // drawn from that family with `familyValues`. renderMode as for Env; world 0 is drawn.
    // The choice's observation is "ego" (the only one); its reward is "sparse" or "shaped".
    ParallelEnv(const std::string& scenario, const std::string& family,
                const Family::Values& familyValues, int worlds, const std::string& action,
                int threads, LearnerChoice choice, const std::string& renderMode,
                std::optional<std::pair<int, int>> screenSize);

    // Starts every world again (with a family: on the scenario of seeds[w], a uint64 array of
    // one per world); gives the observations.
    py::array_t<float> reset(py::handle seeds);
    // One step of every world: actions one row per car (keys: ints; continuous: 3 floats);
    // a world whose every car has ended in an earlier step starts again instead, on the
    // scenario of seeds[w] with a family. Gives (observations, rewards, terminated, truncated).
    py::tuple step(py::handle actions, py::handle seeds);

    int worldCount() const { return static_cast<int>(worlds.size()); }
    int carCount() const { return cars; }
    // Per row: whether the car takes part in the next step; whether the row holds a car of the
    // last call (it took part in the step, or its world started); its outcome (an index into
    // OUTCOMES); its world's tick. Per world: whether its every car has ended, so that the
    // next step starts it again.
    py::array_t<bool> in() const { return inRows; }
    py::array_t<bool> active() const { return activeRows; }
    py::array_t<std::int8_t> outcomes() const { return outcomeRows; }
    py::array_t<std::int32_t> ticks() const { return tickRows; }
    py::array_t<bool> over() const { return overWorlds; }
    // Why car `row` crashed: (reasons, vehicle ids), as roadsim.Env's info gives them.
    py::tuple crashCause(int row) const;
    py::object render() const { return frames->render(); }
    void close() { frames->close(); }
    double pauseSeconds() const;
    // World 0's scenario as a scenario file's text.
    std::string scenarioText() const;

private:
    void restart(int w, const std::uint64_t* seeds);
    // Writes world w's rows; `stepped`: after a step (else after a start).
    void record(int w, bool stepped);
    void draw();

    std::optional<FamilySource> source;
    std::vector<std::unique_ptr<CarsWorld>> worlds;
    int cars = 0;
    ActionType actions;
    LearnerChoice choice;
    WorkPool pool;
    // Whether resets and steps run faster shared out or on the caller alone.
    WorkPool::Pace resetPace;
    WorkPool::Pace stepPace;
    std::optional<Frames> frames;
    // The vehicles of the State drawn (see pictured()).
    std::vector<Vehicle> shown;
    std::chrono::milliseconds pause{0};
    std::vector<double> potentials;
    py::array_t<float> ego;
    py::array_t<double> rewards;
    py::array_t<bool> terminated;
    py::array_t<bool> truncated;
    py::array_t<bool> inRows;
    py::array_t<bool> activeRows;
    py::array_t<bool> overWorlds;
    py::array_t<std::int8_t> outcomeRows;
    py::array_t<std::int32_t> tickRows;
};

}  // namespace roadsim::python
