#include "vector_env.hpp"

#include <stdexcept>

namespace roadsim::python {

VectorEnv::VectorEnv(const std::vector<std::string>& scenarios, const std::string& action, int threads,
                     LearnerChoice choice)
    : actions(actionType(action)), choice(choice), pool(threads) {
    if (scenarios.empty()) throw py::value_error("a VectorEnv needs at least one scenario");
    for (const std::string& scenario : scenarios) episodes.push_back(loadEpisode(scenario));
    allocate();
}

VectorEnv::VectorEnv(const std::string& family, const Family::Values& values, int count,
                     const std::string& action, int threads, LearnerChoice choice)
    : source(familySource(family, values)), actions(actionType(action)), choice(choice), pool(threads) {
    if (count < 1) throw py::value_error("a VectorEnv needs at least one environment");
    // Each episode's scenario until the first reset draws one.
    for (int i = 0; i < count; ++i) episodes.push_back(std::make_unique<Episode>(source->generate(0)));
    allocate();
}

void VectorEnv::allocate() {
    const auto n = static_cast<py::ssize_t>(episodes.size());
    const bool raw = choice.observation == ObservationType::Raw;
    // The arrays of the other observation type stay empty.
    const py::ssize_t rawRows = raw ? n : 0;
    ego = py::array_t<float>({raw ? 0 : n, py::ssize_t{choice.egoFloats()}});
    car = py::array_t<double>({rawRows, py::ssize_t{carFields}});
    destination = py::array_t<double>({rawRows, py::ssize_t{destinationFields}});
    vehicles = py::array_t<double>({rawRows, py::ssize_t{vehicleRows}, py::ssize_t{vehicleFields}});
    mask = py::array_t<std::int8_t>({rawRows, py::ssize_t{vehicleRows}});
    rewards = py::array_t<double>(n);
    terminated = py::array_t<bool>(n);
    truncated = py::array_t<bool>(n);
    ticks = py::array_t<std::int64_t>(n);
    outcomes = py::array_t<std::int8_t>(n);
    filled.assign(episodes.size(), vehicleRows);
    potentials.assign(episodes.size(), 0.0);
    // The arrays never move; the threads write through these without the GIL.
    out = {ego.mutable_data(), car.mutable_data(), destination.mutable_data(), vehicles.mutable_data(),
           mask.mutable_data(), rewards.mutable_data(), terminated.mutable_data(),
           truncated.mutable_data(), ticks.mutable_data(), outcomes.mutable_data()};
    const Names& names = roadsim::python::names();
    if (raw) {
        py::dict dict;
        dict[names.car] = car;
        dict[names.destination] = destination;
        dict[names.vehicles] = vehicles;
        dict[names.vehicleMask] = mask;
        observations = dict;
    } else {
        observations = ego;
    }
    infos[names.tick] = ticks;
    infos[names.outcome] = outcomes;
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

void VectorEnv::restart(int i, const std::uint64_t* seeds) {
    Episode& episode = *episodes[static_cast<std::size_t>(i)];
    if (seeds != nullptr) {
        episode.reset(source->generate(seeds[i]));
    } else {
        episode.reset();
    }
}

py::tuple VectorEnv::reset(py::handle seeds, py::handle mask) {
    const std::unique_lock<std::mutex> hold = enter();
    const Seeds chosen = seedsOf(seeds);
    const std::uint64_t* seed = chosen.size() > 0 ? chosen.data() : nullptr;
    using Mask = py::array_t<bool, py::array::c_style | py::array::forcecast>;
    Mask marked;
    const bool* only = nullptr;
    if (!mask.is_none()) {
        marked = Mask::ensure(mask);
        if (!marked || marked.ndim() != 1 || marked.shape(0) != size()) {
            throw py::value_error("reset_mask is a bool array of shape (" + std::to_string(size()) + ",)");
        }
        only = marked.data();
    }
    {
        py::gil_scoped_release released;
        pool.run(size(), [this, seed, only](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                if (only != nullptr && !only[i]) continue;
                restart(i, seed);
                record(i, false, false);
            }
        });
    }
    return py::make_tuple(observations, infos);
}

py::tuple VectorEnv::step(py::handle given, py::handle seeds) {
    const std::unique_lock<std::mutex> hold = enter();
    const Seeds chosen = seedsOf(seeds);
    const std::uint64_t* seed = chosen.size() > 0 ? chosen.data() : nullptr;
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
                    restart(i, seed);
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

void VectorEnv::record(int i, bool ticked, bool stepped) {
    const auto at = static_cast<std::size_t>(i);
    const Episode& episode = *episodes[at];
    if (choice.observation == ObservationType::Ego) {
        episode.observeEgo(choice.shape, out.ego + at * static_cast<std::size_t>(choice.egoFloats()));
    } else {
        const ObservationOut observation{out.car + at * carFields,
                                         out.destination + at * destinationFields,
                                         out.vehicles + at * vehicleRows * vehicleFields,
                                         out.mask + at * vehicleRows};
        filled[at] = episode.observe(observation, filled[at]);
    }
    const EpisodeOutcome outcome = episode.getOutcome();
    const bool ended = stepped && episode.finished();
    if (stepped) {
        out.rewards[at] = choice.stepReward(episode, ticked, potentials[at]);
    } else {
        out.rewards[at] = 0.0;
        potentials[at] = episode.potential();
    }
    out.terminated[at] = ended && outcome != EpisodeOutcome::TimeLimit;
    out.truncated[at] = ended && outcome == EpisodeOutcome::TimeLimit;
    out.ticks[at] = episode.getTick();
    out.outcomes[at] = static_cast<std::int8_t>(outcome);
}

}  // namespace roadsim::python
