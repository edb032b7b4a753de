/*
 * Runs many single episodes behind numpy arrays, in two ways. A synchronous reset() or step()
 * shares them out to a pool and records them into `synced`, row i for episode i; asyncReset(),
 * send() and recv() pass them through a StepQueue into a ring of batches, filled as episodes
 * finish. Both ways move an episode with restart() or advance(), write it with record() and copy
 * its figures out with tally(). `busy` admits one call at a time, while inFlight and flying keep
 * callers off episodes that the queue's threads may be using.
 */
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
// An episode's inFlight while the send() that names it is checked.
constexpr char beingSent = 2;

// A new dict of the same items, so that a caller's changes to it stay out of the one kept.
pybind11::dict copied(const pybind11::handle& dict) {
    // The copy is shallow: the arrays inside are shared, only the set of entries is separate.
    // PyDict_Copy gives a new reference, so it is stolen below; borrowing it would leak the dict.
    PyObject* copy = PyDict_Copy(dict.ptr());
    if (copy == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::dict>(copy);
}
}  // namespace

namespace roadsim::python {

VectorEnv::VectorEnv(const std::vector<std::string>& scenarios, const std::string& action, int threads,
                     LearnerChoice choice, std::optional<int> batch)
    : actions(actionType(action)),
      choice(choice),
      pool(threads),
      threads(threads) {
    if (scenarios.empty()) throw py::value_error("a VectorEnv needs at least one scenario");
    for (const std::string& scenario : scenarios) episodes.push_back(loadEpisode(scenario));
    allocate(batch);
}

VectorEnv::VectorEnv(const std::string& family, const Family::Values& values, int count,
                     const std::string& action, int threads, LearnerChoice choice,
                     std::optional<int> batch)
    : source(familySource(family, values)),
      actions(actionType(action)),
      choice(choice),
      pool(threads),
      threads(threads) {
    if (count < 1) throw py::value_error("a VectorEnv needs at least one environment");
    // Each episode's scenario until the first reset draws one.
    for (int i = 0; i < count; ++i) episodes.push_back(std::make_unique<Episode>(source->generate(0)));
    allocate(batch);
}

// Builds one set of arrays for `rows` results, used both for the synchronous rows and for the
// whole ring. Needs the GIL, as it creates Python objects.
VectorEnv::Results VectorEnv::results(py::ssize_t rows) const {
    Results r;
    const bool raw = choice.observation == ObservationType::Raw;
    // The arrays of the other observation type stay empty.
    const py::ssize_t rawRows = raw ? rows : 0;
    // The array has no rows under raw observations, just as the four below have none under ego
    // ones, so code can hold all of them without asking which type is in use.
    r.ego = py::array_t<float>({raw ? 0 : rows, py::ssize_t{choice.egoFloats()}});
    r.car = py::array_t<double>({rawRows, py::ssize_t{carFields}});
    r.destination = py::array_t<double>({rawRows, py::ssize_t{destinationFields}});
    r.vehicles =
        py::array_t<double>({rawRows, py::ssize_t{vehicleRows}, py::ssize_t{vehicleFields}});
    r.mask = py::array_t<std::int8_t>({rawRows, py::ssize_t{vehicleRows}});
    r.rewards = py::array_t<double>(rows);
    r.terminated = py::array_t<bool>(rows);
    r.truncated = py::array_t<bool>(rows);
    r.ticks = py::array_t<std::int64_t>(rows);
    r.outcomes = py::array_t<std::int8_t>(rows);
    // A new array's contents are not initialised, so each row starts out as if all its vehicle
    // rows were in use; record() passes this count to observe() and keeps the one it gives back.
    r.filled.assign(static_cast<std::size_t>(rows), vehicleRows);
    r.rows.assign(static_cast<std::size_t>(rows), Row{});
    // The pointers are taken once, under the GIL, so that the threads can write without handling
    // Python objects. They hold as long as the arrays in r do.
    r.out = {r.ego.mutable_data(), r.car.mutable_data(), r.destination.mutable_data(),
             r.vehicles.mutable_data(), r.mask.mutable_data()};
    const Names& names = roadsim::python::names();
    if (raw) {
        // The dict refers to the arrays themselves, so what record() writes later shows up in it
        // without being set again.
        py::dict dict;
        dict[names.car] = r.car;
        dict[names.destination] = r.destination;
        dict[names.vehicles] = r.vehicles;
        dict[names.vehicleMask] = r.mask;
        r.observations = dict;
    } else {
        r.observations = r.ego;
    }
    r.infos[names.tick] = r.ticks;
    r.infos[names.outcome] = r.outcomes;
    return r;
}

void VectorEnv::allocate(std::optional<int> batch) {
    const auto count = episodes.size();
    // Without a batch size, recv() waits for all the environments at once.
    batchSize = batch.value_or(size());
    if (batchSize < 1 || batchSize > size()) {
        throw py::value_error("batch_size is 1 .. num_envs (" + std::to_string(size()) + "), not " +
                              std::to_string(batchSize));
    }
    synced = results(size());
    potentials.assign(count, 0.0);
    sentKeys.assign(count, 0);
    sentControls.assign(count, Controls{});
    sentSeeds.assign(count, 0);
    currentSeeds = py::array_t<std::uint64_t>(size());
    // restart() writes the seeds through this pointer from threads that do not hold the GIL.
    seedsNow = currentSeeds.mutable_data();
    std::fill_n(seedsNow, size(), 0);
    resetting.assign(count, 0);
    inFlight.assign(count, 0);
}

// Tries the lock instead of waiting for it. The caller holds the GIL, and the call that owns the
// lock may need the GIL back before it can finish, so waiting here could block both for good. The
// returned lock has to be kept for the whole call.
std::unique_lock<std::mutex> VectorEnv::enter() {
    std::unique_lock<std::mutex> hold(busy, std::try_to_lock);
    if (!hold.owns_lock()) {
        throw std::runtime_error("this VectorEnv is being reset or stepped on another thread: "
                                 "one call at a time (roadsim.VectorEnv waits its turn)");
    }
    return hold;
}

// An empty array stands for "no seeds", either because there is no family or because None was
// given. As there is at least one environment, seeds that pass the check are never empty.
VectorEnv::Seeds VectorEnv::seedsOf(py::handle seeds) const {
    if (!source || seeds.is_none()) return {};
    Seeds values = Seeds::ensure(seeds);
    if (!values || values.ndim() != 1 || values.shape(0) != size()) {
        throw py::value_error("seeds are a uint64 array of shape (" + std::to_string(size()) + ",)");
    }
    return values;
}

void VectorEnv::restart(int i, const std::uint64_t* seeds) {
    const auto at = static_cast<std::size_t>(i);
    Episode& episode = *episodes[at];
    // Without a family there is only the one scenario to repeat. With one, the present scenario is
    // repeated when seeds are neither given nor drawn ahead.
    if (!source || (seeds == nullptr && ahead == 0)) {
        episode.reset();
        return;
    }
    std::uint64_t seed = 0;
    // Given seeds come first and leave those drawn ahead untouched for later episodes.
    if (seeds != nullptr) {
        seed = seeds[i];
    } else {
        // refillSeeds() left none empty but those in flight, which are not started here.
        if (seedsTaken[at] == ahead) {
            throw std::logic_error("no seed drawn ahead for this environment");
        }
        seed = nextSeed(i);
    }
    seedsNow[i] = seed;
    episode.reset(source->generate(seed));
}

// Sets up a table of `count` seeds per environment, filled by calling draw(i). With 4 ahead,
// environment 2 owns entries 8 to 11. None may be in flight, as the threads read this table.
void VectorEnv::drawSeedsWith(py::function draw, int count) {
    const std::unique_lock<std::mutex> hold = enter();
    checkNoneInFlight();
    if (!source) throw py::value_error("only a family's environments draw scenario seeds");
    if (count < 1) throw py::value_error("seeds are drawn at least one ahead");
    drawSeeds = std::move(draw);
    ahead = count;
    seedsAhead.assign(episodes.size() * static_cast<std::size_t>(ahead), 0);
    // A row whose taken count equals ahead is empty. Marking all of them so, and counting them
    // below, makes the next refillSeeds() fill the whole table.
    seedsTaken.assign(episodes.size(), ahead);
    rowsEmptied = size();
}

// Takes the next seed of environment i's row, which must not be empty. It can run on several
// threads at once, each with its own i, so only the shared count of emptied rows is atomic.
std::uint64_t VectorEnv::nextSeed(int i) {
    const auto at = static_cast<std::size_t>(i);
    int& taken = seedsTaken[at];
    const std::uint64_t seed =
        seedsAhead[at * static_cast<std::size_t>(ahead) + static_cast<std::size_t>(taken)];
    if (++taken == ahead) rowsEmptied.fetch_add(1, std::memory_order_relaxed);
    return seed;
}

// Calls back into Python, so it needs the GIL and cannot be left to the threads. The row must be
// an empty one that rowsEmptied counts, or the count would go wrong.
void VectorEnv::drawSeedsAhead(int i) {
    const auto at = static_cast<std::size_t>(i);
    const Seeds drawn = Seeds::ensure(drawSeeds(i));
    if (!drawn || drawn.ndim() != 1 || drawn.shape(0) != ahead) {
        throw py::value_error("the seeds drawn ahead are a uint64 array of shape (" +
                              std::to_string(ahead) + ",)");
    }
    std::copy_n(drawn.data(), ahead, seedsAhead.begin() + static_cast<std::ptrdiff_t>(at * ahead));
    // Set only once the seeds have been checked and copied, so that a failing draw leaves the row
    // empty and still counted.
    seedsTaken[at] = 0;
    rowsEmptied.fetch_sub(1, std::memory_order_relaxed);
}

void VectorEnv::refillSeeds() {
    // Spares most calls the walk over all environments: with 4 seeds ahead, a row runs dry only
    // after four episodes have started from it.
    if (rowsEmptied.load(std::memory_order_relaxed) == 0) return;
    for (int i = 0; i < size(); ++i) {
        // One in flight may be taking its seeds on another thread meanwhile: its row is drawn
        // anew once it is received, and the threads count the rows they empty meanwhile.
        const auto at = static_cast<std::size_t>(i);
        if (inFlight[at] == 0 && seedsTaken[at] == ahead) drawSeedsAhead(i);
    }
}

// Hands out the seed that the next start of environment i would have used, and drops it from the
// row.
std::uint64_t VectorEnv::takeSeed(int i) {
    const std::unique_lock<std::mutex> hold = enter();
    settled(i);
    if (ahead == 0) throw py::value_error("no seeds are drawn ahead: see draw_seeds_with");
    if (seedsTaken[static_cast<std::size_t>(i)] == ahead) drawSeedsAhead(i);
    return nextSeed(i);
}

// Marks the row as empty without drawing; the next refill or takeSeed() calls the drawing function
// again.
void VectorEnv::forgetSeeds(int i) {
    const std::unique_lock<std::mutex> hold = enter();
    settled(i);
    const auto at = static_cast<std::size_t>(i);
    // A row that is empty already has been counted, and counting it twice would keep rowsEmptied
    // above zero after a full refill.
    if (ahead == 0 || seedsTaken[at] == ahead) return;
    seedsTaken[at] = ahead;
    ++rowsEmptied;
}

// Starts the marked environments again, or all of them without a mask. The rows of the others keep
// the observation and figures last recorded there.
py::tuple VectorEnv::reset(py::handle seeds, py::handle mask) {
    const std::unique_lock<std::mutex> hold = enter();
    checkNoneInFlight();
    const Seeds chosen = seedsOf(seeds);
    const std::uint64_t* seed = chosen.size() > 0 ? chosen.data() : nullptr;
    // Given seeds are used instead of the ones drawn ahead, so the table need not be filled for
    // them.
    if (seed == nullptr) refillSeeds();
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
        pool.run(
            size(),
            [this, seed, only](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    if (only != nullptr && !only[i]) continue;
                    restart(i, seed);
                    record(synced, i, i, {false, false});
                }
            },
            grain, &resetPace);
    }
    tally(synced, 0, size());
    return py::make_tuple(synced.observations, synced.infos);
}

// Fills keys or controls according to the action type and leaves the other alone; callers tell
// which by which is empty. controls must come in empty, as rows are appended to it.
void VectorEnv::parseActions(py::handle given, py::ssize_t count, std::vector<char>& keys,
                             std::vector<Controls>& controls) const {
    if (actions == ActionType::Keys) {
        keys = keysOf(given, count);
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

// Moves one environment by one call, with exactly one of key and controls set. The result says
// whether the episode was stepped at all, which record() needs to tell a step from a start.
VectorEnv::Progress VectorEnv::advance(int i, const Controls* controls, const char* key) {
    Episode& episode = *episodes[static_cast<std::size_t>(i)];
    if (episode.finished()) {
        // The step after an ending starts the next episode; its action is not used.
        restart(i, nullptr);
        return {false, false};
    }
    return {key != nullptr ? episode.stepKey(*key) : episode.stepControls(*controls), true};
}

py::tuple VectorEnv::step(py::handle given) {
    const std::unique_lock<std::mutex> hold = enter();
    checkNoneInFlight();
    // Done before the GIL is released, because the threads cannot call the drawing function. An
    // environment starts at most one episode per step, so one seed left in each row is enough.
    refillSeeds();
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
                    record(synced, i, i,
                           advance(i, controls.empty() ? nullptr : &controls[at],
                                   keys.empty() ? nullptr : &keys[at]));
                }
            },
            grain, &stepPace);
    }
    tally(synced, 0, size());
    // With no crash the kept infos go back as they are. Crash entries are put into a copy, since
    // in the kept dict they would linger into later steps.
    if (crashed == 0) return arrays();
    py::dict infos = copied(synced.infos);
    addCrashes(infos, synced, 0, size(), nullptr);
    return py::make_tuple(synced.observations, synced.rewards, synced.terminated, synced.truncated,
                          infos);
}

// Adds the crash details of rows first to first + count - 1. ids gives the environment behind each
// row of the ring; null means that row and environment have the same number. The episodes must not
// have moved on since the rows were recorded, as the cause is read from the episode itself.
void VectorEnv::addCrashes(py::dict& infos, const Results& from, int first, int count,
                           const std::int64_t* ids) const {
    const py::object empty = py::module_::import("numpy").attr("empty");
    // An object array from numpy's empty() holds None, so rows without a crash read as None.
    py::array reasons = empty(count, py::arg("dtype") = "object");
    py::array vehicles = empty(count, py::arg("dtype") = "object");
    py::array_t<bool> crashedRows(count);
    bool* marks = crashedRows.mutable_data();
    const auto crash = static_cast<std::int8_t>(EpisodeOutcome::Crashed);
    for (int k = 0; k < count; ++k) {
        marks[k] = from.rows[static_cast<std::size_t>(first + k)].outcome == crash;
        if (!marks[k]) continue;
        const auto i = static_cast<std::size_t>(ids != nullptr ? ids[first + k] : k);
        const CrashCause& cause = episodes[i]->getCrashCause();
        reasons[py::int_(k)] = py::cast(cause.reasons());
        vehicles[py::int_(k)] = py::cast(cause.vehicles);
    }
    const Names& names = roadsim::python::names();
    infos[names.reason] = reasons;
    infos[py::str("_reason")] = crashedRows;
    infos[names.vehicles] = vehicles;
    // A copy, so that a caller who changes one of the two masks does not change the other.
    infos[py::str("_vehicles")] = crashedRows.attr("copy")();
}

py::tuple VectorEnv::arrays() const {
    return py::make_tuple(synced.observations, synced.rewards, synced.terminated, synced.truncated,
                          synced.infos);
}

// Copies the plain figures that the threads left in `rows` into the numpy arrays and counts
// endings and crashes anew, for these rows only. It runs on the calling thread once the rows are
// complete.
void VectorEnv::tally(Results& from, int first, int count) {
    ended = 0;
    crashed = 0;
    const auto crash = static_cast<std::int8_t>(EpisodeOutcome::Crashed);
    double* rewards = from.rewards.mutable_data();
    bool* terminated = from.terminated.mutable_data();
    bool* truncated = from.truncated.mutable_data();
    std::int64_t* ticks = from.ticks.mutable_data();
    std::int8_t* outcomes = from.outcomes.mutable_data();
    for (int i = first; i < first + count; ++i) {
        const Row& row = from.rows[static_cast<std::size_t>(i)];
        rewards[i] = row.reward;
        terminated[i] = row.terminated;
        truncated[i] = row.truncated;
        ticks[i] = row.tick;
        outcomes[i] = row.outcome;
        ended += row.terminated || row.truncated;
        crashed += row.outcome == crash;
    }
}

// Gives the episode once it is certain that i exists and that no queue thread may be stepping or
// restarting it. The caller must hold `busy` for as long as it uses the reference.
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

// The synchronous calls write to the same episodes, potentials and seeds as the queue's threads,
// so both must not be at work together.
void VectorEnv::checkNoneInFlight() const {
    if (flying > 0) {
        throw std::runtime_error(std::to_string(flying) + " environments were sent and not "
                                 "received: recv() them before a synchronous reset() or step()");
    }
}

// Built at first use, so an environment that is only stepped synchronously starts no queue threads
// and has no ring. The first call has to hold the GIL, since it creates arrays.
StepQueue& VectorEnv::queue() {
    if (!steps) {
        // Enough batches that the one recv() handed out last is not written over before the
        // next recv(): at most size() environments are in flight.
        const int batches = (size() + batchSize - 1) / batchSize + 1;
        ring = results(py::ssize_t{batches} * batchSize);
        ringIds = py::array_t<std::int64_t>(py::ssize_t{batches} * batchSize);
        ring.infos[py::str("env_id")] = ringIds;
        // Each batch's slices are cut once here. They are views into the ring's memory, so recv()
        // can hand them out without copying or slicing again.
        for (int b = 0; b < batches; ++b) {
            const py::slice rows(b * batchSize, (b + 1) * batchSize, 1);
            const auto cut = [&rows](const py::handle& array) { return array[rows]; };
            Batch batch{py::none(), cut(ring.rewards), cut(ring.terminated), cut(ring.truncated),
                        py::dict()};
            if (py::isinstance<py::dict>(ring.observations)) {
                py::dict observations;
                for (const auto& [name, array] : ring.observations.cast<py::dict>()) {
                    observations[name] = cut(array);
                }
                batch.observations = observations;
            } else {
                batch.observations = cut(ring.observations);
            }
            for (const auto& [name, array] : ring.infos) batch.infos[name] = cut(array);
            ringBatches.push_back(std::move(batch));
        }
        // The threads write the ids through this pointer, without the GIL.
        std::int64_t* ids = ringIds.mutable_data();
        stepped.assign(episodes.size(), Progress{false, false});
        // The first function moves the episode and leaves its progress in `stepped`; the second
        // writes it into the row that the queue names. Two functions are needed because the row is
        // not known while the episode is being stepped.
        steps = std::make_unique<StepQueue>(
            threads, batchSize, batches,
            [this](int i) {
                const auto at = static_cast<std::size_t>(i);
                // asyncReset() sets this mark and send() clears it, so the same queue serves both.
                if (resetting[at] != 0) {
                    restart(i, source ? sentSeeds.data() : nullptr);
                    stepped[at] = {false, false};
                } else if (actions == ActionType::Keys) {
                    stepped[at] = advance(i, nullptr, &sentKeys[at]);
                } else {
                    stepped[at] = advance(i, &sentControls[at], nullptr);
                }
            },
            [this, ids](int i, int row) {
                record(ring, row, i, stepped[static_cast<std::size_t>(i)]);
                ids[row] = i;
            });
    }
    return *steps;
}

// Queues a start of every environment; the results come through recv(), a batch at a time.
void VectorEnv::asyncReset(py::handle seeds) {
    const std::unique_lock<std::mutex> hold = enter();
    checkNoneInFlight();
    if (source && seeds.is_none()) {
        throw py::value_error("a family's environments are reset with their scenario seeds");
    }
    const Seeds chosen = seedsOf(seeds);
    // Copied because the threads read the seeds after this call has returned, when the caller's
    // array may have changed or be gone.
    if (source) std::copy_n(chosen.data(), size(), sentSeeds.begin());
    std::vector<int> ids(static_cast<std::size_t>(size()));
    for (int i = 0; i < size(); ++i) ids[static_cast<std::size_t>(i)] = i;
    std::fill(resetting.begin(), resetting.end(), 1);
    std::fill(inFlight.begin(), inFlight.end(), 1);
    flying = size();
    queue().push(ids);
}

// Queues one step for each named environment, row k of the actions belonging to envIds[k]. An
// environment whose episode has ended is started again instead, as in step().
void VectorEnv::send(py::handle given, py::handle envIds) {
    const std::unique_lock<std::mutex> hold = enter();
    refillSeeds();
    using Ids = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
    const py::array givenIds = py::array::ensure(envIds);
    // The type is looked at before the conversion, which would quietly cut 1.7 down to 1. An empty
    // list becomes a float array in numpy, so the type is not checked when there are no ids.
    const char kind = givenIds ? givenIds.dtype().kind() : '?';
    const Ids values = Ids::ensure(givenIds);
    if (!values || values.ndim() != 1 || (values.size() > 0 && kind != 'i' && kind != 'u')) {
        throw py::value_error("env_ids are an integer array of one axis");
    }
    const py::ssize_t count = values.shape(0);
    sendingIds.clear();
    // The ids are marked as they are checked, which finds one named twice, and unmarked again
    // when the call is refused, so that a refused send changes nothing.
    try {
        for (py::ssize_t k = 0; k < count; ++k) {
            const std::int64_t id = values.data()[k];
            if (id < 0 || id >= size()) {
                throw py::value_error("env_id " + std::to_string(id) + " is not one of 0 .. " +
                                      std::to_string(size() - 1));
            }
            char& state = inFlight[static_cast<std::size_t>(id)];
            // With ids 3, 5, 3 the second 3 finds the mark set a moment ago and the call is
            // refused, after which 3 and 5 are unmarked again.
            if (state != 0) {
                throw py::value_error("env_id " + std::to_string(id) + " was sent already and "
                                      "its result not received: recv() it first");
            }
            state = beingSent;
            // Listed only after its own check has passed, so the clean-up does not unmark an
            // environment that an earlier send() still has in flight.
            sendingIds.push_back(static_cast<int>(id));
        }
        sendingKeys.clear();
        sendingControls.clear();
        parseActions(given, count, sendingKeys, sendingControls);
        // The actions are moved from the order of this call to a place per environment, where the
        // threads look them up. This has to be finished before the push, as a thread may begin at
        // once.
        for (std::size_t k = 0; k < sendingIds.size(); ++k) {
            const auto at = static_cast<std::size_t>(sendingIds[k]);
            if (!sendingKeys.empty()) sentKeys[at] = sendingKeys[k];
            if (!sendingControls.empty()) sentControls[at] = sendingControls[k];
            resetting[at] = 0;
        }
        queue().push(sendingIds);
    } catch (...) {
        for (const int id : sendingIds) inFlight[static_cast<std::size_t>(id)] = 0;
        throw;
    }
    // The threads do not read inFlight, so it can be settled after the push, still under `busy`.
    for (const int id : sendingIds) inFlight[static_cast<std::size_t>(id)] = 1;
    flying += static_cast<int>(sendingIds.size());
}

py::tuple VectorEnv::recv() {
    const std::unique_lock<std::mutex> hold = enter();
    // Waiting here would never end: with 3 in flight and a batch size of 4, no batch could fill
    // up.
    if (flying < batchSize) {
        throw std::runtime_error("recv() waits for " + std::to_string(batchSize) +
                                 " environments but " + std::to_string(flying) +
                                 " were sent and not received: send() them first (or "
                                 "async_reset())");
    }
    StepQueue::Batch taken{};
    {
        py::gil_scoped_release released;
        // With environments in flight the queue exists already, so queue() creates no Python
        // objects here, where the GIL is not held.
        taken = queue().take();
    }
    // Received even when one of them failed: they may be sent again.
    for (const int i : taken.ids) inFlight[static_cast<std::size_t>(i)] = 0;
    flying -= batchSize;
    // Thrown only after the marks and the count have been put right, so that the environments of a
    // failed batch are not stuck in flight.
    if (taken.failure) std::rethrow_exception(taken.failure);
    // Only this batch is tallied, as the threads may be writing other rows of the ring at this
    // moment.
    tally(ring, taken.first, batchSize);
    // With batches of 4, first row 8 is batch 2. The arrays handed out are views of the ring,
    // which the threads may write over after the next recv().
    const Batch& batch = ringBatches[static_cast<std::size_t>(taken.first / batchSize)];
    py::object observations = batch.observations;
    if (py::isinstance<py::dict>(observations)) observations = copied(observations);
    py::dict infos = copied(batch.infos);
    if (crashed > 0) addCrashes(infos, ring, taken.first, batchSize, ringIds.data());
    return py::make_tuple(observations, batch.rewards, batch.terminated, batch.truncated, infos);
}

// Writes environment i into row `row` of `to`; the two numbers are equal in synchronous calls and
// usually differ in the ring. It runs without the GIL or a lock, relying on no other thread having
// the same row or environment.
void VectorEnv::record(Results& to, int row, int i, Progress progress) {
    const auto at = static_cast<std::size_t>(row);
    const Episode& episode = *episodes[static_cast<std::size_t>(i)];
    double& potential = potentials[static_cast<std::size_t>(i)];
    const Buffers& out = to.out;
    if (choice.observation == ObservationType::Ego) {
        episode.observeEgo(choice.shape, out.ego + at * static_cast<std::size_t>(choice.egoFloats()));
    } else {
        const ObservationOut observation{out.car + at * carFields,
                                         out.destination + at * destinationFields,
                                         out.vehicles + at * vehicleRows * vehicleFields,
                                         out.mask + at * vehicleRows};
        to.filled[at] = episode.observe(observation, to.filled[at]);
    }
    const EpisodeOutcome outcome = episode.getOutcome();
    // An episode that has just been started does not count as ended, whatever finished() says.
    const bool ended = progress.stepped && episode.finished();
    Row& figures = to.rows[at];
    if (progress.stepped) {
        figures.reward = choice.stepReward(episode, progress.ticked, potential);
    } else {
        figures.reward = 0.0;
        // A start earns no reward, but it replaces the potential left by the previous episode
        // before stepReward() is next given it.
        potential = episode.potential(choice.reward);
    }
    // The time limit alone counts as truncation; every other ending sets terminated, so the two
    // flags are never both true.
    figures.terminated = ended && outcome != EpisodeOutcome::TimeLimit;
    figures.truncated = ended && outcome == EpisodeOutcome::TimeLimit;
    figures.tick = episode.getTick();
    figures.outcome = static_cast<std::int8_t>(outcome);
}

}  // namespace roadsim::python
