/*
 * Offers one Episode to Python through reset and step. A reset ends any open recording, chooses
 * the scenario, draws tick 0 and stores the starting potential. A step turns the action into a key
 * or controls, moves the episode, draws, ends the recording if the episode is over, and then
 * builds observation, info and reward. The frames and the recording are fed the same picture.
 */
#include "env.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "drive/first_among_cars.hpp"
#include "drive/run_settings.hpp"
#include "engine/telemetry.hpp"
#include "scenario/writer.hpp"

namespace roadsim::python {

namespace {

// A new C-ordered array of these dimensions for the caller to fill, made by numpy's own
// constructor: pybind11's builds shape and stride vectors on the heap, at every step.
template <typename T, typename... Dims>
py::array_t<T> emptyArray(Dims... dims) {
    // The number of arguments sets the number of dimensions. The elements are not initialised, so
    // the caller must write every one.
    const std::array<Py_intptr_t, sizeof...(Dims)> shape{dims...};
    const auto& api = py::detail::npy_api::get();
    // The constructor takes over the reference to the dtype.
    PyObject* made = api.PyArray_NewFromDescr_(api.PyArray_Type_, py::dtype::of<T>().release().ptr(),
                                               static_cast<int>(shape.size()), shape.data(), nullptr,
                                               nullptr, 0, nullptr);
    if (made == nullptr) throw py::error_already_set();
    // The constructor returns a new reference, which is taken over here; borrowing it would leak
    // the array.
    return py::reinterpret_steal<py::array_t<T>>(made);
}

template <typename T>
T* data(py::array_t<T>& array) {
    return array.mutable_data();
}

void setItem(py::dict& dict, const py::str& key, const py::handle value) {
    // The dict takes its own references to key and value, so a temporary may be passed as the
    // value.
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

Env::Env(const std::string& scenario, const std::string& family, const Family::Values& familyValues,
         const std::string& action, const std::string& renderMode, py::object reward,
         std::optional<std::pair<int, int>> screenSize, LearnerChoice choice)
    : actions(actionType(action)), choice(choice), reward(std::move(reward)) {
    // A family name takes precedence: when one is given, the scenario path is not read.
    if (family.empty()) {
        episode = loadEpisode(scenario);
        pause = runPause(scenario);
    } else {
        // Until the first reset draws one, the family's scenario of seed 0 answers for the
        // scenario's figures (lanes, time limit, ...).
        source = familySource(family, familyValues);
        episode = std::make_unique<Episode>(source->generate(0));
        pause = generatedRunSettings.delay;
    }
    // The member is meant, as the parameter of the same name was moved from. Checking here reports
    // a bad reward at construction rather than in the first step.
    if (!this->reward.is_none() && !PyCallable_Check(this->reward.ptr())) {
        throw py::type_error("reward must be None or a callable reward(observation, info)");
    }
    frames.emplace(renderMode, screenSize, episode->getProcessor());
}

py::tuple Env::reset(std::optional<std::uint64_t> seed) {
    // An episode cut short still gets the bytes that end its recording.
    endCast(true);
    // The path is taken out before the file is opened, so it serves one episode only, and a later
    // reset cannot empty that recording again.
    if (const std::optional<std::string> path = std::exchange(nextCast, std::nullopt)) {
        cast = std::make_unique<CastFile>(*path, frames->size().first, frames->size().second, pause);
    }
    // A seed matters only with a family; a scenario read from a file ignores it. Without a seed no
    // new scenario is generated.
    if (source && seed) {
        episode->reset(source->generate(*seed));
    } else {
        episode->reset();
    }
    frames->start(episode->getProcessor(), source.has_value());
    draw();
    // Must follow the episode's reset, or the first step's reward would start from the previous
    // episode's state.
    potential = episode->potential(choice.reward);
    return py::make_tuple(observation(), info());
}

py::tuple Env::step(py::handle action) {
    // Tested before the action is read, so after the end even an invalid action raises
    // EpisodeOver.
    if (episode->finished()) {
        throw EpisodeOver("the episode is over: call reset() first");
    }
    bool ticked = false;
    if (actions == ActionType::Keys) {
        ticked = episode->stepKey(keyOf(action));
    } else {
        ticked = episode->stepControls(controlsOf(action));
    }
    // Comes before endCast(), so that the last frame is still in the recording. A step without a
    // tick adds no frame.
    if (ticked) draw();
    const EpisodeOutcome outcome = episode->getOutcome();
    if (episode->finished()) endCast(outcome == EpisodeOutcome::TimeLimit);
    py::object obs = observation();
    py::dict information = info();
    double value = choice.stepReward(*episode, ticked, potential);
    // The callable's result replaces the built-in reward. It gets the very objects that are
    // returned, so changes it makes to them reach the caller.
    if (!reward.is_none()) value = reward(obs, information).cast<double>();
    // Arrival and crash set the third element of the result, the time limit the fourth; both are
    // false while the episode runs.
    const bool terminated = outcome == EpisodeOutcome::Arrived || outcome == EpisodeOutcome::Crashed;
    return py::make_tuple(std::move(obs), value, terminated, outcome == EpisodeOutcome::TimeLimit,
                          std::move(information));
}

py::object Env::render() { return frames->render(); }

void Env::close() {
    frames->close();
    // A recording asked for but not begun is dropped. Ending the open one comes last because it
    // can raise.
    nextCast.reset();
    endCast(true);
}

py::array_t<double> Env::lanes() const { return lanesOf(episode->getProcessor()); }

py::dict Env::carParameters() const { return carParametersOf(episode->getProcessor()); }

std::int32_t Env::timeLimit() const { return Telemetry::timeLimit(episode->getProcessor()); }

std::string Env::scenarioText() const { return roadsim::scenarioText(episode->getScenario()); }

void Env::draw() {
    const State* state = episode->state();
    // The picture is not built when neither the frames nor a recording would take it.
    if (state == nullptr || (!frames->drawing() && !cast)) return;
    const auto [drawn, others] = pictured(episode->getProcessor(), 0, *state, shown);
    frames->draw(drawn, others);
    if (cast) cast->draw(drawn, others);
}

// `paused`: the time went on after the last frame, as the program pauses after every frame but
// one that ends the run with a crash or an arrival.
void Env::endCast(bool paused) {
    if (!cast) return;
    // Gone before it can raise, so that the same ending is never written twice.
    const std::unique_ptr<CastFile> ending = std::move(cast);
    // If this raises, the local pointer still destroys the recording, whose destructor does
    // nothing more because end() marks it ended first.
    ending->end(paused);
}

py::object Env::observation() const {
    if (choice.observation == ObservationType::Ego) {
        auto ego = emptyArray<float>(choice.egoFloats());
        episode->observeEgo(choice.shape, ego.mutable_data());
        return ego;
    }
    const Names& n = names();
    auto car = emptyArray<double>(carFields);
    auto destination = emptyArray<double>(destinationFields);
    auto vehicles = emptyArray<double>(vehicleRows, vehicleFields);
    auto mask = emptyArray<std::int8_t>(vehicleRows);
    // The episode writes straight into the numpy buffers; vehicleRows tells it how many rows the
    // vehicle array and the mask have room for.
    episode->observe({data(car), data(destination), data(vehicles), data(mask)}, vehicleRows);
    py::dict obs;
    setItem(obs, n.car, car);
    setItem(obs, n.destination, destination);
    setItem(obs, n.vehicles, vehicles);
    setItem(obs, n.vehicleMask, mask);
    return obs;
}

py::dict Env::info() const {
    const Names& n = names();
    const EpisodeOutcome outcome = episode->getOutcome();
    py::dict information;
    setItem(information, n.tick, py::int_(episode->getTick()));
    // The enum's numeric value picks the string, so the order of EpisodeOutcome and of
    // Names::outcomes must stay the same.
    setItem(information, n.outcome, n.outcomes[static_cast<std::size_t>(outcome)]);
    // These two keys exist only after a crash. "vehicles" here holds those of the crash cause, not
    // the rows that the observation has under the same key.
    if (outcome == EpisodeOutcome::Crashed) {
        const CrashCause& cause = episode->getCrashCause();
        setItem(information, n.reason, py::cast(cause.reasons()));
        setItem(information, n.vehicles, py::cast(cause.vehicles));
    }
    return information;
}

}  // namespace roadsim::python
