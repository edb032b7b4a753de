#pragma once
// One scenario as a Gymnasium-style environment: reset, step with an action, render, and what
// the scenario holds (lanes, the car's figures, the time limit).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cast_file.hpp"
#include "common.hpp"
#include "episode.hpp"
#include "frames.hpp"
#include "learner_choice.hpp"

namespace roadsim::python {

class Env {
public:
    // The scenario of the path `scenario`, or when `family` is not empty scenarios drawn from that
    // family with `familyValues`; renderMode "", "ansi", "rgb_array" or "human"; reward None or a
    // callable reward(observation, info), which replaces the reward of `choice`; screenSize
    // (columns, rows) of the "ansi" screen, by default the scene's extent.
    Env(const std::string& scenario, const std::string& family, const Family::Values& familyValues,
        const std::string& action, const std::string& renderMode, py::object reward,
        std::optional<std::pair<int, int>> screenSize, LearnerChoice choice);

    // With a family and a seed, the episode runs the family's scenario of that seed from now on.
    py::tuple reset(std::optional<std::uint64_t> seed);
    py::tuple step(py::handle action);
    py::object render();
    // Gives the terminal back and ends a recording.
    void close();
    // The episode that the next reset() starts is recorded into the file at `path` (none: not
    // recorded), as the program would send its frames to a terminal of screenSize(). The
    // recording ends with the episode: at the step that reports its end, at the next reset() or
    // at close(). Opening the file and writing it can raise OSError, at the call that does so.
    void castNext(std::optional<std::string> path) { nextCast = std::move(path); }

    // Each lane as x, y of its corner, its length along x and its width along y.
    py::array_t<double> lanes() const;
    py::dict carParameters() const;
    std::pair<int, int> screenSize() const { return frames->size(); }
    // The pause after each frame that the scenario's mode.txt asks for; 0 without one.
    double pauseSeconds() const { return std::chrono::duration<double>(pause).count(); }
    std::int32_t timeLimit() const;
    // The arrival potential of the current state, that the "shaped" reward takes differences of.
    double arrivalPotential() const { return episode->potential(choice.reward); }
    // The current scenario as a scenario file's text.
    std::string scenarioText() const;

private:
    void draw();
    void endCast(bool paused);
    py::object observation() const;
    py::dict info() const;

    std::optional<FamilySource> source;
    std::unique_ptr<Episode> episode;
    ActionType actions;
    LearnerChoice choice;
    // The arrival potential of the current state, for the "shaped" reward.
    double potential = 0.0;
    py::object reward;
    std::optional<Frames> frames;
    std::chrono::milliseconds pause{0};
    std::optional<std::string> nextCast;
    std::unique_ptr<CastFile> cast;
    // The vehicles of the State drawn (see pictured()).
    std::vector<Vehicle> shown;
};

}  // namespace roadsim::python
