#include "vector_env.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <stdexcept>

#include "engine/telemetry.hpp"

namespace {
// Environments that one thread steps before another is worth sharing them with: a step of 16 on
// the overtake family takes about 3 us, the time two threads lose handing out a batch. Measured
// with bench/peers_bench.py on a busy machine: 1, 4, 16 and 32 tried, 16 the first not below one
// thread at 2 and 8 environments.
constexpr int grain = 16;
}  // namespace

namespace roadsim::python {

VectorEnv::VectorEnv(const std::vector<std::string>& scenarios, const std::string& action, int threads)
    : actions(actionType(action)), pool(threads, WorkPool::Sharing::WhenItPays), threads(threads) {
    if (scenarios.empty()) throw py::value_error("a VectorEnv needs at least one scenario");
    for (const std::string& scenario : scenarios) episodes.push_back(loadEpisode(scenario));
    allocate();
}

VectorEnv::VectorEnv(const std::string& family, const Family::Values& values, int count,
                     const std::string& action, int threads)
    : source(familySource(family, values)),
      actions(actionType(action)),
      pool(threads, WorkPool::Sharing::WhenItPays),
      threads(threads) {
    if (count < 1) throw py::value_error("a VectorEnv needs at least one environment");
    // Each episode's scenario until the first reset draws one.
    for (int i = 0; i < count; ++i) episodes.push_back(std::make_unique<Episode>(source->generate(0)));
    allocate();
}

void VectorEnv::allocate() {
    const auto n = static_cast<py::ssize_t>(episodes.size());
    car = py::array_t<double>({n, py::ssize_t{carFields}});
    destination = py::array_t<double>({n, py::ssize_t{destinationFields}});
    vehicles = py::array_t<double>({n, py::ssize_t{vehicleRows}, py::ssize_t{vehicleFields}});
    mask = py::array_t<std::int8_t>({n, py::ssize_t{vehicleRows}});
    rewards = py::array_t<double>(n);
    terminated = py::array_t<bool>(n);
    truncated = py::array_t<bool>(n);
    ticks = py::array_t<std::int64_t>(n);
    outcomes = py::array_t<std::int8_t>(n);
    filled.assign(episodes.size(), vehicleRows);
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
    const auto count = episodes.size();
    sentKeys.assign(count, 0);
    sentControls.assign(count, Controls{});
    sentSeeds.assign(count, 0);
    resetting.assign(count, 0);
    inFlight.assign(count, 0);
}

std::unique_lock<std::mutex> VectorEnv::enter() {
    std::unique_lock<std::mutex> hold(busy, std::try_to_lock);
    if (!hold.owns_lock()) {
        throw std::runtime_error("this VectorEnv is being reset or stepped on another thread: "
                                 "one call at a time (roadsim.VectorEnv waits its turn)");
    }
    return hold;
}

VectorEnv::Seeds VectorEnv::seedsOf(py::handle seeds) const {
    if (!source || seeds.is_none()) return {};
    Seeds values = Seeds::ensure(seeds);
    if (!values || values.ndim() != 1 || values.shape(0) != size()) {
        throw py::value_error("seeds are a uint64 array of shape (" + std::to_string(size()) + ",)");
    }
    return values;
}

VectorEnv::Seeds VectorEnv::sentSeedsOf(py::handle seeds) const {
    if (source && seeds.is_none()) {
        throw py::value_error("a family's environments are sent with their scenario seeds");
    }
    return seedsOf(seeds);
}

void VectorEnv::restart(int i, const std::uint64_t* seeds) {
    Episode& episode = *episodes[static_cast<std::size_t>(i)];
    if (seeds != nullptr) {
        episode.reset(source->generate(seeds[i]));
    } else {
        episode.reset();
    }
}

py::tuple VectorEnv::reset(py::handle seeds) {
    const std::unique_lock<std::mutex> hold = enter();
    checkNoneInFlight();
    const Seeds chosen = seedsOf(seeds);
    const std::uint64_t* seed = chosen.size() > 0 ? chosen.data() : nullptr;
    {
        py::gil_scoped_release released;
        pool.run(
            size(),
            [this, seed](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    restart(i, seed);
                    record(i, false, false);
                }
            },
            grain);
    }
    tally();
    return py::make_tuple(observations, infos);
}

void VectorEnv::parseActions(py::handle given, py::ssize_t count, std::vector<char>& keys,
                             std::vector<Controls>& controls) const {
    if (actions == ActionType::Keys) {
        const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(given);
        if (!values || values.ndim() != 1 || values.shape(0) != count) {
            throw py::value_error("keys actions are an integer array of shape (" +
                                  std::to_string(count) + ",)");
        }
        keys.reserve(static_cast<std::size_t>(count));
        for (py::ssize_t i = 0; i < count; ++i) keys.push_back(keyOf(static_cast<long>(values.data()[i])));
    } else {
        const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
        if (!values || values.ndim() != 2 || values.shape(0) != count || values.shape(1) != 3) {
            throw py::value_error("continuous actions are a float array of shape (" +
                                  std::to_string(count) + ", 3)");
        }
        controls.reserve(static_cast<std::size_t>(count));
        for (py::ssize_t i = 0; i < count; ++i) controls.push_back(controlsOf(values.data() + 3 * i));
    }
}

void VectorEnv::advance(int i, const std::uint64_t* seeds, const Controls* controls,
                        const char* key) {
    Episode& episode = *episodes[static_cast<std::size_t>(i)];
    if (episode.finished()) {
        // The step after an ending starts the next episode; its action is not used.
        restart(i, seeds);
        record(i, false, false);
        return;
    }
    const bool ticked = key != nullptr ? episode.stepKey(*key) : episode.stepControls(*controls);
    record(i, ticked, true);
}

py::tuple VectorEnv::step(py::handle given, py::handle seeds) {
    const std::unique_lock<std::mutex> hold = enter();
    checkNoneInFlight();
    const Seeds chosen = seedsOf(seeds);
    const std::uint64_t* seed = chosen.size() > 0 ? chosen.data() : nullptr;
    std::vector<Controls> controls;
    std::vector<char> keys;
    parseActions(given, size(), keys, controls);
    {
        py::gil_scoped_release released;
        pool.run(
            size(),
            [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    advance(i, seed, controls.empty() ? nullptr : &controls[at],
                            keys.empty() ? nullptr : &keys[at]);
                }
            },
            grain);
    }
    tally();
    return arrays();
}

py::tuple VectorEnv::arrays() const {
    return py::make_tuple(observations, rewards, terminated, truncated, infos);
}

void VectorEnv::tally() {
    ended = 0;
    crashed = 0;
    const auto crash = static_cast<std::int8_t>(EpisodeOutcome::Crashed);
    for (int i = 0; i < size(); ++i) {
        ended += out.terminated[i] || out.truncated[i];
        crashed += out.outcomes[i] == crash;
    }
}

const Episode& VectorEnv::settled(int i) {
    if (i < 0 || i >= size()) {
        throw py::index_error("environment " + std::to_string(i) + " is not one of 0 .. " +
                              std::to_string(size() - 1));
    }
    if (inFlight[static_cast<std::size_t>(i)] != 0) {
        throw std::runtime_error("environment " + std::to_string(i) +
                                 " was sent and not received: recv() it first");
    }
    return *episodes[static_cast<std::size_t>(i)];
}

py::tuple VectorEnv::crashCause(int i) {
    const std::unique_lock<std::mutex> hold = enter();
    const Episode& episode = settled(i);
    if (episode.getOutcome() != EpisodeOutcome::Crashed) {
        return py::make_tuple(py::list(), py::list());
    }
    const CrashCause& cause = episode.getCrashCause();
    return py::make_tuple(py::cast(cause.reasons()), py::cast(cause.vehicles));
}

py::array_t<double> VectorEnv::lanes(int i) {
    const std::unique_lock<std::mutex> hold = enter();
    return lanesOf(settled(i).getProcessor());
}

py::dict VectorEnv::carParameters(int i) {
    const std::unique_lock<std::mutex> hold = enter();
    return carParametersOf(settled(i).getProcessor());
}

std::int32_t VectorEnv::timeLimit(int i) {
    const std::unique_lock<std::mutex> hold = enter();
    return Telemetry::timeLimit(settled(i).getProcessor());
}

void VectorEnv::checkNoneInFlight() const {
    if (flying > 0) {
        throw std::runtime_error(std::to_string(flying) + " environments were sent and not "
                                 "received: recv() them before a synchronous reset() or step()");
    }
}

StepQueue& VectorEnv::queue() {
    if (!steps) {
        steps = std::make_unique<StepQueue>(threads, [this](int i) {
            const auto at = static_cast<std::size_t>(i);
            const std::uint64_t* seed = source ? sentSeeds.data() : nullptr;
            if (resetting[at] != 0) {
                restart(i, seed);
                record(i, false, false);
            } else if (actions == ActionType::Keys) {
                advance(i, seed, nullptr, &sentKeys[at]);
            } else {
                advance(i, seed, &sentControls[at], nullptr);
            }
        });
    }
    return *steps;
}

void VectorEnv::asyncReset(py::handle seeds) {
    const std::unique_lock<std::mutex> hold = enter();
    checkNoneInFlight();
    const Seeds chosen = sentSeedsOf(seeds);
    if (source) std::copy_n(chosen.data(), size(), sentSeeds.begin());
    std::vector<int> ids(static_cast<std::size_t>(size()));
    for (int i = 0; i < size(); ++i) ids[static_cast<std::size_t>(i)] = i;
    std::fill(resetting.begin(), resetting.end(), 1);
    std::fill(inFlight.begin(), inFlight.end(), 1);
    flying = size();
    queue().push(ids);
}

void VectorEnv::send(py::handle given, py::handle envIds, py::handle seeds) {
    const std::unique_lock<std::mutex> hold = enter();
    using Ids = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    const Ids values = Ids::ensure(envIds);
    if (!values || values.ndim() != 1) {
        throw py::value_error("env_ids are an integer array of one axis");
    }
    const py::ssize_t count = values.shape(0);
    std::vector<int> ids;
    ids.reserve(static_cast<std::size_t>(count));
    std::vector<char> seen(episodes.size(), 0);
    for (py::ssize_t k = 0; k < count; ++k) {
        const std::int64_t id = values.data()[k];
        if (id < 0 || id >= size()) {
            throw py::value_error("env_id " + std::to_string(id) + " is not one of 0 .. " +
                                  std::to_string(size() - 1));
        }
        const auto at = static_cast<std::size_t>(id);
        if (inFlight[at] != 0 || seen[at] != 0) {
            throw py::value_error("env_id " + std::to_string(id) +
                                  " was sent already and its result not received: recv() it first");
        }
        seen[at] = 1;
        ids.push_back(static_cast<int>(id));
    }
    std::vector<Controls> controls;
    std::vector<char> keys;
    parseActions(given, count, keys, controls);
    const Seeds chosen = sentSeedsOf(seeds);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const auto at = static_cast<std::size_t>(ids[k]);
        if (!keys.empty()) sentKeys[at] = keys[k];
        if (!controls.empty()) sentControls[at] = controls[k];
        if (source) sentSeeds[at] = chosen.data()[at];
        resetting[at] = 0;
        inFlight[at] = 1;
    }
    flying += static_cast<int>(ids.size());
    queue().push(ids);
}

py::array_t<std::int64_t> VectorEnv::recv(int count) {
    const std::unique_lock<std::mutex> hold = enter();
    if (count < 1 || count > flying) {
        throw std::runtime_error("recv() waits for " + std::to_string(count) +
                                 " environments but " + std::to_string(flying) +
                                 " were sent and not received: send() them first (or "
                                 "async_reset())");
    }
    std::vector<int> taken;
    {
        py::gil_scoped_release released;
        taken = queue().take(count);
    }
    py::array_t<std::int64_t> ids(count);
    for (int k = 0; k < count; ++k) {
        const int id = taken[static_cast<std::size_t>(k)];
        ids.mutable_data()[k] = id;
        inFlight[static_cast<std::size_t>(id)] = 0;
    }
    flying -= count;
    return ids;
}

void VectorEnv::record(int i, bool ticked, bool stepped) {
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

}  // namespace roadsim::python
