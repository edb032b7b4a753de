/*
 * Steps worlds of several cars and keeps one numpy row per car, a world's rows lying side by side.
 * Both reset() and step() check their Python arguments under the GIL, then release it and share
 * the worlds out to the pool, where restart() or a step moves a world and record() copies it into
 * its rows. The threads take no lock here, as a world and its rows are touched only by the range
 * that holds it. Back under the GIL, world 0 is drawn and the same arrays are returned again, so a
 * later call writes over what an earlier one gave.
 */
#include "parallel_env.hpp"

#include <pybind11/stl.h>

#include "drive/first_among_cars.hpp"
#include "drive/run_settings.hpp"
#include "scenario/writer.hpp"

namespace roadsim::python {

namespace {
// Worlds that one thread steps before another is worth sharing them with (as for VectorEnv:
// a world of 4 cars costs about what 4 one-car environments do).
constexpr int grain = 4;
}  // namespace

ParallelEnv::ParallelEnv(const std::string& scenario, const std::string& family,
                         const Family::Values& familyValues, int worldCount, const std::string& action,
                         int threads, LearnerChoice choice, const std::string& renderMode,
                         std::optional<std::pair<int, int>> screenSize)
    : actions(actionType(action)), choice(choice), pool(threads) {
    if (worldCount < 1) throw py::value_error("a ParallelEnv needs at least one world");
    if (!family.empty()) source = familySource(family, familyValues);
    // Until the first reset draws them, a family's worlds hold its scenario of seed 0.
    const Processor first = source ? source->generate(0) : loadScenario(scenario);
    pause = source ? generatedRunSettings.delay : runPause(scenario);
    // The first scenario's car count fixes the size of every per-car array below, which is why
    // restart() refuses a scenario with another count.
    cars = static_cast<int>(first.carCount());
    frames.emplace(renderMode, screenSize, first);
    for (int w = 0; w < worldCount; ++w) worlds.push_back(std::make_unique<CarsWorld>(first));
    // Three worlds of 4 cars make 12 rows, and world 2 begins at row 8.
    const py::ssize_t rows = py::ssize_t{worldCount} * cars;
    potentials.assign(static_cast<std::size_t>(rows), 0.0);
    ego = py::array_t<float>({rows, py::ssize_t{choice.egoFloats()}});
    rewards = py::array_t<double>(rows);
    terminated = py::array_t<bool>(rows);
    truncated = py::array_t<bool>(rows);
    inRows = py::array_t<bool>(rows);
    activeRows = py::array_t<bool>(rows);
    outcomeRows = py::array_t<std::int8_t>(rows);
    tickRows = py::array_t<std::int32_t>(rows);
    overWorlds = py::array_t<bool>(worldCount);
}

// Null seeds start the world's present scenario again, with a family too. Otherwise source must be
// set, which seedsOf() ensures by giving no seeds without a family. It runs on pool threads
// without the GIL, so it must not create or release Python objects.
void ParallelEnv::restart(int w, const std::uint64_t* seeds) {
    CarsWorld& world = *worlds[static_cast<std::size_t>(w)];
    if (seeds == nullptr) {
        world.reset();
        return;
    }
    Processor next = source->generate(seeds[w]);
    // A scenario with more cars would spill into the next world's rows. The check comes before the
    // reset, so that a refused scenario leaves the world as it was.
    if (static_cast<int>(next.carCount()) != cars) {
        throw std::runtime_error("the family's scenarios differ in their number of cars");
    }
    world.reset(std::move(next));
}

void ParallelEnv::record(int w, bool stepped) {
    const CarsWorld& world = *worlds[static_cast<std::size_t>(w)];
    const auto floats = static_cast<std::size_t>(choice.egoFloats());
    for (int i = 0; i < cars; ++i) {
        const auto car = static_cast<std::size_t>(i);
        const auto row = static_cast<std::size_t>(w) * static_cast<std::size_t>(cars) + car;
        float* out = ego.mutable_data() + row * floats;
        // After a step this also holds for a car that ended in that very step, so its last
        // observation and reward are still written. A car that ended earlier gets zeros.
        const bool shown = stepped ? world.stepped(car) : world.in(car);
        const EpisodeOutcome outcome = world.outcome(car);
        // Holds for a car that took part in this step and is no longer in after it, so the flags
        // are not raised again while the world's other cars drive on.
        const bool ended = stepped && shown && !world.in(car);
        if (shown) {
            world.observeEgo(car, choice.shape, out);
        } else {
            std::fill_n(out, floats, 0.0f);
        }
        double reward = 0.0;
        if (!stepped) {
            // Replaces the figure left by the previous episode before stepReward() is next given
            // it.
            potentials[row] = world.potential(car, choice.reward);
        } else if (shown) {
            reward = choice.stepReward(outcome, world.ticked(car), [&] { return world.potential(car, choice.reward); },
                                       potentials[row]);
        }
        rewards.mutable_data()[row] = reward;
        // An ending sets one flag only: truncated for the time limit, terminated for any other
        // outcome.
        terminated.mutable_data()[row] = ended && outcome != EpisodeOutcome::TimeLimit;
        truncated.mutable_data()[row] = ended && outcome == EpisodeOutcome::TimeLimit;
        inRows.mutable_data()[row] = world.in(car);
        // After a start every row is active, even that of a car that is not in and shows zeros.
        activeRows.mutable_data()[row] = shown || !stepped;
        outcomeRows.mutable_data()[row] = static_cast<std::int8_t>(outcome);
        tickRows.mutable_data()[row] = world.getTick();
    }
    overWorlds.mutable_data()[w] = world.over();
}

namespace {
using Seeds = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;

Seeds seedsOf(py::handle seeds, bool family, int count) {
    // The empty array means "no seeds", and callers turn it into a null pointer. Without a family
    // the argument is not even looked at, so its shape does not matter.
    if (!family || seeds.is_none()) return {};
    Seeds values = Seeds::ensure(seeds);
    if (!values || values.ndim() != 1 || values.shape(0) != count) {
        throw py::value_error("seeds are a uint64 array of shape (" + std::to_string(count) + ",)");
    }
    return values;
}
}  // namespace

py::array_t<float> ParallelEnv::reset(py::handle seeds) {
    const Seeds chosen = seedsOf(seeds, source.has_value(), worldCount());
    // The threads read through this pointer, so chosen has to live until the run is over.
    const std::uint64_t* seed = chosen.size() > 0 ? chosen.data() : nullptr;
    {
        py::gil_scoped_release released;
        pool.run(
            worldCount(),
            [this, seed](int begin, int end) {
                for (int w = begin; w < end; ++w) {
                    restart(w, seed);
                    record(w, false);
                }
            },
            grain, &resetPace);
    }
    frames->start(worlds.front()->getProcessor(), source.has_value());
    draw();
    return ego;
}

py::tuple ParallelEnv::step(py::handle given, py::handle seeds) {
    const Seeds chosen = seedsOf(seeds, source.has_value(), worldCount());
    const std::uint64_t* seed = chosen.size() > 0 ? chosen.data() : nullptr;
    const py::ssize_t rows = py::ssize_t{worldCount()} * cars;
    std::vector<char> keys;
    std::vector<Controls> controls;
    // Only one of keys and controls is filled; the other stays empty and reaches the worlds as a
    // null pointer.
    if (actions == ActionType::Keys) {
        keys = keysOf(given, rows);
    } else {
        const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
        if (!values || values.ndim() != 2 || values.shape(0) != rows || values.shape(1) != 3) {
            throw py::value_error("continuous actions are a float array of shape (" + std::to_string(rows) +
                                  ", 3)");
        }
        controls.reserve(static_cast<std::size_t>(rows));
        // Rows of cars that are out are never used: any figures pass there.
        const bool* in = inRows.data();
        for (py::ssize_t r = 0; r < rows; ++r) {
            // A row that is out still gets an entry, so that row r stays at index r.
            controls.push_back(in[r] ? controlsOf(values.data() + 3 * r) : Controls{});
        }
    }
    {
        py::gil_scoped_release released;
        pool.run(
            worldCount(),
            [&](int begin, int end) {
                for (int w = begin; w < end; ++w) {
                    CarsWorld& world = *worlds[static_cast<std::size_t>(w)];
                    // A world that is over spends this call on starting again: its actions are
                    // ignored, its rewards are 0 and neither ending flag is set.
                    if (world.over()) {
                        restart(w, seed);
                        record(w, false);
                        continue;
                    }
                    const std::size_t first = static_cast<std::size_t>(w) * static_cast<std::size_t>(cars);
                    // Each world gets a pointer to its own first row: with 4 cars, world 2 reads
                    // from entry 8 on.
                    world.step(keys.empty() ? nullptr : keys.data() + first,
                               controls.empty() ? nullptr : controls.data() + first);
                    record(w, true);
                }
            },
            grain, &stepPace);
    }
    draw();
    return py::make_tuple(ego, rewards, terminated, truncated);
}

void ParallelEnv::draw() {
    const CarsWorld& world = *worlds.front();
    if (!frames->drawing()) return;
    // When the world names no car to show, no frame is drawn for this call.
    if (const std::optional<std::size_t> car = world.shown()) {
        const auto [drawn, others] = pictured(world.getProcessor(), *car, *world.state(*car), shown);
        frames->draw(drawn, others);
    }
}

py::tuple ParallelEnv::crashCause(int row) const {
    if (row < 0 || row >= worldCount() * cars) throw py::index_error("no car in row " + std::to_string(row));
    // With 4 cars per world, row 9 is car 1 of world 2.
    const CarsWorld& world = *worlds[static_cast<std::size_t>(row / cars)];
    const auto car = static_cast<std::size_t>(row % cars);
    if (world.outcome(car) != EpisodeOutcome::Crashed) return py::make_tuple(py::list(), py::list());
    const CrashCause& cause = world.crashCause(car);
    return py::make_tuple(py::cast(cause.reasons()), py::cast(cause.vehicles));
}

double ParallelEnv::pauseSeconds() const { return std::chrono::duration<double>(pause).count(); }

std::string ParallelEnv::scenarioText() const { return roadsim::scenarioText(worlds.front()->getProcessor()); }

}  // namespace roadsim::python
