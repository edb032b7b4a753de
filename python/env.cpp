#include "env.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "console/pixels.hpp"
#include "drive/run_settings.hpp"
#include "drive/scenario_files.hpp"
#include "engine/telemetry.hpp"
#include "scenario/writer.hpp"

namespace roadsim::python {

namespace {

// The usual terminal: the least "ansi" screen, and one that every scenario of a family fits.
constexpr std::pair<int, int> usualTerminal{80, 24};

// The extent of the scene as the renderer places it: lanes, destination and the car's start;
// at least `least` columns and rows.
std::pair<int, int> sceneSize(const Processor& processor, std::pair<int, int> least) {
    const Car& car = Telemetry::car(processor);
    double right = std::max(car.getLocation().x, car.getDestination().point.x);
    double bottom = std::max(car.getLocation().y, car.getDestination().point.y);
    for (const Lane& lane : Telemetry::road(processor).getLanes()) {
        right = std::max(right, lane.farCorner().x);
        bottom = std::max(bottom, lane.farCorner().y);
    }
    // World x is drawn in column round(x + 1): two more cells hold the last one.
    const auto cells = [](double extent, int least) {
        return static_cast<int>(std::clamp(std::floor(extent) + 3.0, double(least), 2048.0));
    };
    return {cells(right, least.first), cells(bottom, least.second)};
}

template <typename T>
T* data(py::array_t<T>& array) {
    return array.mutable_data();
}

}  // namespace

Env::Env(const std::string& scenario, const std::string& family, const Family::Values& familyValues,
         const std::string& action, const std::string& renderMode, py::object reward,
         std::optional<std::pair<int, int>> screenSize, LearnerChoice choice)
    : actions(actionType(action)), choice(choice), reward(std::move(reward)) {
    if (family.empty()) {
        episode = loadEpisode(scenario);
        if (const std::optional<std::string> settings = scenarioFiles(scenario).settings) {
            pause = readRunSettings(*settings).delay;
        }
    } else {
        // Until the first reset draws one, the family's scenario of seed 0 answers for the
        // scenario's figures (lanes, time limit, ...).
        source = familySource(family, familyValues);
        episode = std::make_unique<Episode>(source->generate(0));
        pause = generatedRunSettings.delay;
    }
    if (!this->reward.is_none() && !PyCallable_Check(this->reward.ptr())) {
        throw py::type_error("reward must be None or a callable reward(observation, info)");
    }
    if (renderMode == "ansi") {
        ansi = true;
    } else if (renderMode == "rgb_array") {
        rgb = true;
    } else if (renderMode == "human") {
        human = true;
    } else if (!renderMode.empty()) {
        throw py::value_error("render_mode must be None, \"ansi\", \"rgb_array\" or \"human\"");
    }
    size = screenSize ? *screenSize : sceneSize(episode->getProcessor(), usualTerminal);
    if (size.first < 1 || size.second < 1 || size.first > 2048 || size.second > 2048) {
        throw py::value_error("screen_size holds columns and rows from 1 to 2048");
    }
}

py::tuple Env::reset(std::optional<std::uint64_t> seed) {
    // An episode cut short still gets the bytes that end its recording.
    endCast(true);
    if (const std::optional<std::string> path = std::exchange(nextCast, std::nullopt)) {
        cast = std::make_unique<CastFile>(*path, size.first, size.second, pause);
    }
    if (source && seed) {
        episode->reset(source->generate(*seed));
    } else {
        episode->reset();
    }
    if (ansi || rgb) screen = std::make_unique<MemoryScreen>(size.first, size.second);
    // One terminal for every episode: the next episode's first frame blanks the last marks.
    if (human && !view) {
        // A family's later scenarios may reach further down than its first.
        const std::pair<int, int> least = source ? usualTerminal : std::pair{1, 1};
        const int rows = sceneSize(episode->getProcessor(), least).second;
        view = std::make_unique<TerminalView>(static_cast<std::int16_t>(rows));
    }
    draw();
    potential = episode->potential();
    return py::make_tuple(observation(), info());
}

py::tuple Env::step(py::handle action) {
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
    if (episode->finished()) endCast(outcome == EpisodeOutcome::TimeLimit);
    py::object obs = observation();
    py::dict information = info();
    double value = choice.stepReward(*episode, ticked, potential);
    if (!reward.is_none()) value = reward(obs, information).cast<double>();
    const bool terminated = outcome == EpisodeOutcome::Arrived || outcome == EpisodeOutcome::Crashed;
    return py::make_tuple(std::move(obs), value, terminated, outcome == EpisodeOutcome::TimeLimit,
                          std::move(information));
}

py::object Env::render() {
    if (ansi) return screen ? py::str(screen->text()) : py::str(blankScreen());
    if (rgb) {
        // Before the first reset: the blank screen, all terminal background (black).
        py::array_t<std::uint8_t> pixels({py::ssize_t{size.second} * pixelCellHeight,
                                          py::ssize_t{size.first} * pixelCellWidth, py::ssize_t{3}});
        if (screen) {
            drawPixels(screen->terminal(), pixels.mutable_data());
        } else {
            std::fill_n(pixels.mutable_data(), pixels.size(), std::uint8_t{0});
        }
        return std::move(pixels);
    }
    return py::none();
}

void Env::close() {
    view.reset();
    screen.reset();
    nextCast.reset();
    endCast(true);
}

py::array_t<double> Env::lanes() const { return lanesOf(episode->getProcessor()); }

py::dict Env::carParameters() const { return carParametersOf(episode->getProcessor()); }

std::int32_t Env::timeLimit() const { return Telemetry::timeLimit(episode->getProcessor()); }

std::string Env::scenarioText() const { return roadsim::scenarioText(episode->getScenario()); }

void Env::draw() {
    const State* state = episode->state();
    if (state == nullptr) return;
    if (screen) screen->draw(*state);
    if (view) view->draw(*state);
    if (cast) cast->draw(*state);
}

// `paused`: the time went on after the last frame, as the program pauses after every frame but
// one that ends the run with a crash or an arrival.
void Env::endCast(bool paused) {
    if (!cast) return;
    // Gone before it can raise, so that the same ending is never written twice.
    const std::unique_ptr<CastFile> ending = std::move(cast);
    ending->end(paused);
}

std::string Env::blankScreen() const {
    std::string row(static_cast<std::size_t>(size.first), ' ');
    row += '\n';
    std::string all;
    for (int i = 0; i < size.second; ++i) all += row;
    return all;
}

py::object Env::observation() const {
    if (choice.observation == ObservationType::Ego) {
        py::array_t<float> ego(choice.egoFloats());
        episode->observeEgo(choice.shape, ego.mutable_data());
        return std::move(ego);
    }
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
    return std::move(obs);
}

py::dict Env::info() const {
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

}  // namespace roadsim::python
