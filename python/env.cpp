// roadsim._roadsim: the engine behind a Gymnasium-style interface. The Python package roadsim
// wraps these classes with their spaces.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/telemetry.hpp"
#include "episode.hpp"
#include "memory_screen.hpp"
#include "support/vterm_screen.hpp"
#include "terminal_view.hpp"
#include "work_pool.hpp"

namespace py = pybind11;

namespace roadsim::python {
namespace {

// Action 0 is no key; 1 to 6 the keys of the key table.
constexpr std::array<char, 7> actionKeys{0, 'w', 's', 'e', 'q', 'a', 'd'};

constexpr double arrivalReward = 1.0;
constexpr double crashReward = -1.0;
constexpr double tickCost = 0.001;

double defaultReward(EpisodeOutcome outcome, bool ticked) {
    double reward = ticked ? -tickCost : 0.0;
    if (outcome == EpisodeOutcome::Arrived) reward += arrivalReward;
    if (outcome == EpisodeOutcome::Crashed) reward += crashReward;
    return reward;
}

// Keys of the observation and info dicts, made once: a step builds two dicts.
struct Names {
    py::str car{"car"};
    py::str destination{"destination"};
    py::str vehicles{"vehicles"};
    py::str vehicleMask{"vehicle_mask"};
    py::str tick{"tick"};
    py::str outcome{"outcome"};
    py::str reason{"reason"};
    std::array<py::str, 4> outcomes{py::str("running"), py::str("arrived"), py::str("crashed"),
                                    py::str("time_limit")};
};

// Lives as long as the interpreter; never destroyed, since Python objects cannot outlive it.
const Names& names() {
    static const Names* const made = new Names();
    return *made;
}

std::string scenarioFile(const std::string& path) {
    const std::filesystem::path given(path);
    std::error_code error;
    if (std::filesystem::is_directory(given, error)) return (given / "input.txt").string();
    return path;
}

// The reader's "Cannot parse ..." becomes a ValueError with the same message.
std::unique_ptr<Episode> loadEpisode(const std::string& path) {
    try {
        return std::make_unique<Episode>(scenarioFile(path));
    } catch (const std::runtime_error& error) {
        throw py::value_error(error.what());
    }
}

enum class ActionType { Keys, Continuous };

// A step after the step that reported the episode's end.
struct EpisodeOver : std::runtime_error {
    using std::runtime_error::runtime_error;
};

ActionType actionType(const std::string& name) {
    if (name == "keys") return ActionType::Keys;
    if (name == "continuous") return ActionType::Continuous;
    throw py::value_error("action_type must be \"keys\" or \"continuous\", not \"" + name + "\"");
}

char keyOf(long action) {
    if (action < 0 || action >= static_cast<long>(actionKeys.size())) {
        throw py::value_error("a keys action is an integer from 0 to 6, not " +
                              std::to_string(action));
    }
    return actionKeys[static_cast<std::size_t>(action)];
}

Controls controlsOf(const double* values) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(values[i])) {
            throw py::value_error("a continuous action holds finite numbers");
        }
    }
    return {values[0], values[1], values[2]};
}

Controls controlsOf(py::handle action) {
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(action);
    if (!values || values.size() != 3) {
        throw py::value_error("a continuous action is (throttle, brake, steering)");
    }
    return controlsOf(values.data());
}

// The extent of the scene as the renderer places it: lanes, destination and the car's start.
std::pair<int, int> sceneSize(const Processor& processor) {
    const Car& car = Telemetry::car(processor);
    double right = std::max(car.getLocation().x, car.getDestination().point.x);
    double bottom = std::max(car.getLocation().y, car.getDestination().point.y);
    for (const Lane& lane : Telemetry::road(processor).getLanes()) {
        right = std::max(right, lane.getLocation().x + lane.getDirection().x);
        bottom = std::max(bottom, lane.getLocation().y + lane.getDirection().y);
    }
    // World x is drawn in column round(x + 1): two more cells hold the last one.
    const auto cells = [](double extent, int least) {
        return static_cast<int>(std::clamp(std::floor(extent) + 3.0, double(least), 2048.0));
    };
    return {cells(right, 80), cells(bottom, 24)};
}

template <typename T>
T* data(py::array_t<T>& array) {
    return array.mutable_data();
}

class Env {
public:
    Env(const std::string& scenario, const std::string& action, const std::string& renderMode,
        py::object reward, std::optional<std::pair<int, int>> screenSize)
        : episode(loadEpisode(scenario)), actions(actionType(action)), reward(std::move(reward)) {
        if (!this->reward.is_none() && !PyCallable_Check(this->reward.ptr())) {
            throw py::type_error("reward must be None or a callable reward(observation, info)");
        }
        if (renderMode == "ansi") {
            ansi = true;
        } else if (renderMode == "human") {
            human = true;
        } else if (!renderMode.empty()) {
            throw py::value_error("render_mode must be None, \"ansi\" or \"human\"");
        }
        size = screenSize ? *screenSize : sceneSize(episode->getProcessor());
        if (size.first < 1 || size.second < 1 || size.first > 2048 || size.second > 2048) {
            throw py::value_error("screen_size holds columns and rows from 1 to 2048");
        }
    }

    py::tuple reset() {
        episode->reset();
        if (ansi) screen = std::make_unique<MemoryScreen>(size.first, size.second);
        // One terminal for every episode: the next episode's first frame blanks the last marks.
        if (human && !view) view = std::make_unique<TerminalView>(static_cast<std::int16_t>(size.second));
        draw();
        return py::make_tuple(observation(), info());
    }

    py::tuple step(py::handle action) {
        if (episode->finished()) {
            throw EpisodeOver("the episode is over: call reset() first");
        }
        bool ticked = false;
        if (actions == ActionType::Keys) {
            const long value = PyLong_AsLong(action.ptr());
            if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
            ticked = episode->stepKey(keyOf(value));
        } else {
            ticked = episode->stepControls(controlsOf(action));
        }
        if (ticked) draw();
        const EpisodeOutcome outcome = episode->getOutcome();
        py::dict obs = observation();
        py::dict information = info();
        double value = defaultReward(outcome, ticked);
        if (!reward.is_none()) value = reward(obs, information).cast<double>();
        const bool terminated = outcome == EpisodeOutcome::Arrived || outcome == EpisodeOutcome::Crashed;
        return py::make_tuple(std::move(obs), value, terminated, outcome == EpisodeOutcome::TimeLimit,
                              std::move(information));
    }

    py::object render() {
        if (ansi) return screen ? py::str(screen->text()) : py::str(blankScreen());
        return py::none();
    }

    void close() {
        view.reset();
        screen.reset();
    }

    // Each lane as x, y of its corner, its length along x and its width along y.
    py::array_t<double> lanes() const {
        const std::vector<Lane>& all = Telemetry::road(episode->getProcessor()).getLanes();
        py::array_t<double> out({static_cast<py::ssize_t>(all.size()), py::ssize_t{4}});
        double* row = out.mutable_data();
        for (const Lane& lane : all) {
            *row++ = lane.getLocation().x;
            *row++ = lane.getLocation().y;
            *row++ = lane.getDirection().x;
            *row++ = lane.getDirection().y;
        }
        return out;
    }

    py::dict carParameters() const {
        const CarParameters& p = Telemetry::parameters(Telemetry::car(episode->getProcessor()));
        py::dict out;
        out["size"] = p.size;
        out["visible_range"] = p.visibleRange;
        out["min_speed"] = p.minSpeed;
        out["forward_max_speed"] = p.forwardMaxSpeed;
        out["reverse_max_speed"] = p.reverseMaxSpeed;
        out["forward_acceleration"] = p.forwardAccelerationRate;
        out["reverse_acceleration"] = p.reverseAccelerationRate;
        out["deceleration"] = p.decelerationRate;
        out["rotation_rate"] = p.rotationRate;
        return out;
    }

    std::pair<int, int> screenSize() const { return size; }
    std::int32_t timeLimit() const { return Telemetry::timeLimit(episode->getProcessor()); }

private:
    void draw() {
        const State* state = episode->state();
        if (state == nullptr) return;
        if (screen) screen->draw(*state);
        if (view) view->draw(*state);
    }

    std::string blankScreen() const {
        std::string row(static_cast<std::size_t>(size.first), ' ');
        row += '\n';
        std::string all;
        for (int i = 0; i < size.second; ++i) all += row;
        return all;
    }

    py::dict observation() const {
        const Names& n = names();
        py::array_t<double> car(carFields);
        py::array_t<double> destination(destinationFields);
        py::array_t<double> vehicles({vehicleRows, vehicleFields});
        py::array_t<std::int8_t> mask(vehicleRows);
        episode->observe({data(car), data(destination), data(vehicles), data(mask)}, vehicleRows);
        py::dict obs;
        obs[n.car] = std::move(car);
        obs[n.destination] = std::move(destination);
        obs[n.vehicles] = std::move(vehicles);
        obs[n.vehicleMask] = std::move(mask);
        return obs;
    }

    py::dict info() const {
        const Names& n = names();
        const EpisodeOutcome outcome = episode->getOutcome();
        py::dict information;
        information[n.tick] = py::int_(episode->getTick());
        information[n.outcome] = n.outcomes[static_cast<std::size_t>(outcome)];
        if (outcome == EpisodeOutcome::Crashed) {
            const CrashCause& cause = episode->getCrashCause();
            information[n.reason] = py::cast(cause.reasons());
            information[n.vehicles] = py::cast(cause.vehicles);
        }
        return information;
    }

    std::unique_ptr<Episode> episode;
    ActionType actions;
    py::object reward;
    bool ansi = false;
    bool human = false;
    std::pair<int, int> size;
    std::unique_ptr<MemoryScreen> screen;
    std::unique_ptr<TerminalView> view;
};


// Many episodes stepped in one call, on a pool of threads without the GIL. Results are written
// into arrays that this object owns and hands out again on every call.
class VectorEnv {
public:
    VectorEnv(const std::vector<std::string>& scenarios, const std::string& action, int threads)
        : actions(actionType(action)), pool(threads) {
        if (scenarios.empty()) throw py::value_error("a VectorEnv needs at least one scenario");
        for (const std::string& scenario : scenarios) episodes.push_back(loadEpisode(scenario));
        const auto n = static_cast<py::ssize_t>(scenarios.size());
        car = py::array_t<double>({n, py::ssize_t{carFields}});
        destination = py::array_t<double>({n, py::ssize_t{destinationFields}});
        vehicles = py::array_t<double>({n, py::ssize_t{vehicleRows}, py::ssize_t{vehicleFields}});
        mask = py::array_t<std::int8_t>({n, py::ssize_t{vehicleRows}});
        rewards = py::array_t<double>(n);
        terminated = py::array_t<bool>(n);
        truncated = py::array_t<bool>(n);
        ticks = py::array_t<std::int64_t>(n);
        outcomes = py::array_t<std::int8_t>(n);
        filled.assign(scenarios.size(), vehicleRows);
        // The arrays never move; the threads write through these without the GIL.
        out = {car.mutable_data(), destination.mutable_data(), vehicles.mutable_data(),
               mask.mutable_data(), rewards.mutable_data(), terminated.mutable_data(),
               truncated.mutable_data(), ticks.mutable_data(), outcomes.mutable_data()};
        const Names& names = roadsim::python::names();
        observations[names.car] = car;
        observations[names.destination] = destination;
        observations[names.vehicles] = vehicles;
        observations[names.vehicleMask] = mask;
        infos[names.tick] = ticks;
        infos[names.outcome] = outcomes;
    }

    py::tuple reset() {
        {
            py::gil_scoped_release released;
            pool.run(size(), [this](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    episodes[static_cast<std::size_t>(i)]->reset();
                    record(i, false, false);
                }
            });
        }
        return py::make_tuple(observations, infos);
    }

    py::tuple step(py::handle given) {
        const auto n = static_cast<py::ssize_t>(size());
        std::vector<Controls> controls;
        std::vector<char> keys;
        if (actions == ActionType::Keys) {
            const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(given);
            if (!values || values.ndim() != 1 || values.shape(0) != n) {
                throw py::value_error("keys actions are an integer array of shape (" +
                                      std::to_string(n) + ",)");
            }
            keys.reserve(static_cast<std::size_t>(n));
            for (py::ssize_t i = 0; i < n; ++i) keys.push_back(keyOf(static_cast<long>(values.data()[i])));
        } else {
            const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
            if (!values || values.ndim() != 2 || values.shape(0) != n || values.shape(1) != 3) {
                throw py::value_error("continuous actions are a float array of shape (" +
                                      std::to_string(n) + ", 3)");
            }
            controls.reserve(static_cast<std::size_t>(n));
            for (py::ssize_t i = 0; i < n; ++i) controls.push_back(controlsOf(values.data() + 3 * i));
        }
        {
            py::gil_scoped_release released;
            pool.run(size(), [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    Episode& episode = *episodes[at];
                    if (episode.finished()) {
                        // The step after an ending starts the next episode; its action is not used.
                        episode.reset();
                        record(i, false, false);
                        continue;
                    }
                    const bool ticked = keys.empty() ? episode.stepControls(controls[at])
                                                     : episode.stepKey(keys[at]);
                    record(i, ticked, true);
                }
            });
        }
        return py::make_tuple(observations, rewards, terminated, truncated, infos);
    }

    int size() const { return static_cast<int>(episodes.size()); }

private:
    // Writes episode i's observation, flags and reward; `stepped` false for a reset.
    void record(int i, bool ticked, bool stepped) {
        const auto at = static_cast<std::size_t>(i);
        const Episode& episode = *episodes[at];
        const ObservationOut observation{out.car + at * carFields,
                                         out.destination + at * destinationFields,
                                         out.vehicles + at * vehicleRows * vehicleFields,
                                         out.mask + at * vehicleRows};
        filled[at] = episode.observe(observation, filled[at]);
        const EpisodeOutcome outcome = episode.getOutcome();
        const bool ended = stepped && episode.finished();
        out.rewards[at] = stepped ? defaultReward(outcome, ticked) : 0.0;
        out.terminated[at] = ended && outcome != EpisodeOutcome::TimeLimit;
        out.truncated[at] = ended && outcome == EpisodeOutcome::TimeLimit;
        out.ticks[at] = episode.getTick();
        out.outcomes[at] = static_cast<std::int8_t>(outcome);
    }

    struct Buffers {
        double* car;
        double* destination;
        double* vehicles;
        std::int8_t* mask;
        double* rewards;
        bool* terminated;
        bool* truncated;
        std::int64_t* ticks;
        std::int8_t* outcomes;
    };

    std::vector<std::unique_ptr<Episode>> episodes;
    ActionType actions;
    WorkPool pool;
    py::array_t<double> car, destination, vehicles;
    py::array_t<std::int8_t> mask;
    py::array_t<double> rewards;
    py::array_t<bool> terminated, truncated;
    py::array_t<std::int64_t> ticks;
    py::array_t<std::int8_t> outcomes;
    // Per episode, the vehicle rows that its last observation may have filled.
    std::vector<int> filled;
    Buffers out{};
    py::dict observations;
    py::dict infos;
};

}  // namespace
}  // namespace roadsim::python

PYBIND11_MODULE(_roadsim, m) {
    using namespace roadsim::python;
    m.doc() = "The roadsim engine stepped from Python; use the roadsim package.";
    py::register_exception<EpisodeOver>(m, "EpisodeOver", PyExc_RuntimeError);

    py::class_<Env>(m, "Env")
        .def(py::init<const std::string&, const std::string&, const std::string&, py::object,
                      std::optional<std::pair<int, int>>>(),
             py::arg("scenario"), py::arg("action_type"), py::arg("render_mode"), py::arg("reward"),
             py::arg("screen_size"))
        .def("reset", &Env::reset)
        .def("step", &Env::step)
        .def("render", &Env::render)
        .def("close", &Env::close)
        .def_property_readonly("screen_size", &Env::screenSize)
        .def_property_readonly("lanes", &Env::lanes)
        .def_property_readonly("car_parameters", &Env::carParameters)
        .def_property_readonly("time_limit", &Env::timeLimit);

    py::class_<VectorEnv>(m, "VectorEnv")
        .def(py::init<const std::vector<std::string>&, const std::string&, int>(),
             py::arg("scenarios"), py::arg("action_type"), py::arg("threads"))
        .def("reset", &VectorEnv::reset)
        .def("step", &VectorEnv::step)
        .def_property_readonly("num_envs", &VectorEnv::size);

    // For tests that compare with the terminal program: its output bytes as a screen.
    m.def("_decode_screen", [](const py::bytes& output, int columns, int rows) {
        roadsim::VtermScreen screen(columns, rows);
        screen.feed(std::string_view(output));
        std::string text;
        for (int row = 0; row < rows; ++row) text += screen.text(row) + '\n';
        return py::make_tuple(text, screen.cursorVisible());
    });

    // For the benchmark: `ticks` steps of the engine's loop with no key and no observation, on
    // this thread without the GIL; gives seconds. The C++ cost that Env.step adds Python to.
    m.def("_time_ticks", [](const std::string& scenario, long ticks) {
        std::unique_ptr<Episode> episode = loadEpisode(scenario);
        py::gil_scoped_release released;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < ticks; ++i) {
            if (episode->finished()) episode->reset();
            episode->stepKey(0);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });

    m.attr("VEHICLE_ROWS") = vehicleRows;
    m.attr("ARRIVAL_REWARD") = arrivalReward;
    m.attr("CRASH_REWARD") = crashReward;
    m.attr("TICK_COST") = tickCost;
}
