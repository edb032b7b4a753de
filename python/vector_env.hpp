#pragma once
// Many episodes stepped in one call, on a pool of threads without the GIL. Results are written
// into arrays that this object owns and hands out again on every call.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common.hpp"
#include "episode.hpp"
#include "learner_choice.hpp"
#include "pool/step_queue.hpp"
#include "pool/work_pool.hpp"

namespace roadsim::python {

class VectorEnv {
public:
    // `batchSize` (1 .. the number of episodes, all of them by default): how many episodes
    // recv() hands back at a time.
    VectorEnv(const std::vector<std::string>& scenarios, const std::string& action, int threads,
              LearnerChoice choice = {}, std::optional<int> batchSize = {});
    // `count` episodes of scenarios drawn from a family.
    VectorEnv(const std::string& family, const Family::Values& values, int count,
              const std::string& action, int threads, LearnerChoice choice = {},
              std::optional<int> batchSize = {});

    // With a family, `seeds` (one uint64 per episode) choose the scenarios that reset() starts;
    // otherwise None. `mask` (None, or one bool per episode) restarts only the episodes it marks;
    // the others keep their state and their observation.
    py::tuple reset(py::handle seeds, py::handle mask);
    // One tick of every episode, or the start of the next where an episode ended in the last
    // step: a family's on the next seed drawn ahead for it (see drawSeedsWith), the others on
    // their scenario again. In a step where some episode crashed, the infos also hold
    // "reason" and "vehicles", with their masks, as roadsim.Env's infos gathered by
    // gymnasium.vector.SyncVectorEnv would.
    py::tuple step(py::handle given);
    // A family's scenario seeds, drawn ahead: draw(i) gives environment i's next `ahead` seeds
    // (uint64), taken one by one as its episodes start, so that the threads start new episodes
    // without Python, and most steps call draw for no environment at all.
    void drawSeedsWith(py::function draw, int ahead);
    // Environment i's next seed drawn ahead, taken as the start of an episode takes it.
    std::uint64_t takeSeed(int i);
    // Drops environment i's seeds drawn ahead: its generator was seeded again.
    void forgetSeeds(int i);
    // Each environment's current scenario seed (0 without a family).
    py::array_t<std::uint64_t> scenarioSeeds() const { return currentSeeds; }
    // The asynchronous form: environments reset or stepped in the background on threads of
    // their own (a StepQueue; with `threads` of 2 or more, threads - 1 of them and the caller
    // while recv() waits), their results handed back by recv() in the order they finished.
    // async_reset() queues every environment's reset; send() steps the environments `ids` with
    // one action each (an environment whose episode ended starts its next one instead);
    // recv() waits for the next batch of them: each environment, as it finishes, writes its
    // results into the next row of the batch being filled, and the batch's arrays are handed
    // out as step() hands out its own, with infos["env_id"] naming each row's environment.
    // They are rows of a ring of batches, written over only after the next recv().
    void asyncReset(py::handle seeds);
    // async_reset()'s seeds are reset()'s; send() starts new episodes as step() does.
    void send(py::handle given, py::handle ids);
    py::tuple recv();
    // The arrays of the last call: observations, rewards, terminated, truncated, infos.
    py::tuple arrays() const;
    // How many episodes the last reset(), step() or recv() ended, and how many of them with a
    // crash.
    int endings() const { return ended; }
    int crashes() const { return crashed; }
    // Episode i's scenario: its lanes, its car's figures, its time limit.
    py::array_t<double> lanes(int i);
    py::dict carParameters(int i);
    std::int32_t timeLimit(int i);
    int size() const { return static_cast<int>(episodes.size()); }

private:
    // Results' arrays, one row per episode for reset() and step(), one per place in the ring of
    // batches for recv(). The threads write through `out` without the GIL; the arrays never move.
    struct Buffers {
        float* ego;
        double* car;
        double* destination;
        double* vehicles;
        std::int8_t* mask;
    };
    // A row's reward, flags, tick and outcome as the threads write them, gathered into their
    // arrays by tally(): written there straight away, a few bytes a row, the rows of two threads
    // would share cache lines and take them from each other at every write.
    struct Row {
        double reward;
        std::int64_t tick;
        std::int8_t outcome;
        bool terminated;
        bool truncated;
    };
    struct Results {
        // "ego" observations; "raw" ones in the four arrays after it.
        py::array_t<float> ego;
        py::array_t<double> car, destination, vehicles;
        py::array_t<std::int8_t> mask;
        py::array_t<double> rewards;
        py::array_t<bool> terminated, truncated;
        py::array_t<std::int64_t> ticks;
        py::array_t<std::int8_t> outcomes;
        Buffers out{};
        std::vector<Row> rows;
        // Per row, the vehicle rows that its last observation may have filled.
        std::vector<int> filled;
        // The "raw" observations' dict, or the "ego" array.
        py::object observations;
        py::dict infos;
    };
    Results results(py::ssize_t rows) const;
    // The arrays and the per-episode state, once the episodes are made.
    void allocate(std::optional<int> batch);
    // What a step did, for record().
    struct Progress {
        bool ticked;
        bool stepped;
    };
    using Seeds = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;
    // The seeds as an array of one per episode; empty without a family or seeds.
    Seeds seedsOf(py::handle seeds) const;
    // Starts episode i again: a family's on the scenario of `seeds[i]`, or without seeds on its
    // next seed drawn ahead (if drawSeedsWith was called).
    void restart(int i, const std::uint64_t* seeds);
    // Draws anew the seeds ahead of every environment that took its last, but those in flight.
    void refillSeeds();
    // Draws environment i's row, which is empty.
    void drawSeedsAhead(int i);
    // Takes environment i's next seed from its row, which is not empty.
    std::uint64_t nextSeed(int i);
    // Adds "reason" and "vehicles" and their masks to `infos` for the rows [first, first +
    // count) of `from` whose episode crashed; ids[k] is row k's environment, or none for row k
    // being environment k.
    void addCrashes(py::dict& infos, const Results& from, int first, int count,
                    const std::int64_t* ids) const;
    // Held through a reset or a step: the episodes, the pool and the arrays serve one call at a
    // time, and a call from a second thread meanwhile is refused rather than mixed in.
    std::unique_lock<std::mutex> enter();
    // Episode i's tick with these controls, or its restart when its episode is over.
    Progress advance(int i, const Controls* controls, const char* key);
    // The actions given for `count` episodes, as keys or controls by the action type.
    void parseActions(py::handle given, py::ssize_t count, std::vector<char>& keys,
                      std::vector<Controls>& controls) const;
    // Episode i, which no thread is stepping; IndexError or RuntimeError otherwise.
    const Episode& settled(int i);
    // Gathers rows [first, first + count) into their arrays, and counts their endings and
    // crashes.
    void tally(Results& from, int first, int count);
    // Refuses a synchronous call while environments sent are not yet received.
    void checkNoneInFlight() const;
    // The episodes' work in the background, made at the first asynchronous call.
    StepQueue& queue();
    // Writes episode i's observation, flags and reward into row `row` of `to`; `stepped` false
    // for a reset.
    void record(Results& to, int row, int i, Progress progress);

    std::optional<FamilySource> source;
    std::vector<std::unique_ptr<Episode>> episodes;
    ActionType actions;
    LearnerChoice choice;
    // Per episode, the arrival potential of its state, for the "shaped" reward.
    std::vector<double> potentials;
    // A family's seeds drawn ahead, `ahead` a row, each row taken from its start; how many rows
    // are taken to their end (empty); and the current seeds.
    py::function drawSeeds;
    int ahead = 0;
    std::vector<std::uint64_t> seedsAhead;
    std::vector<int> seedsTaken;
    std::atomic<int> rowsEmptied{0};
    py::array_t<std::uint64_t> currentSeeds;
    std::uint64_t* seedsNow = nullptr;
    WorkPool pool;
    // Whether resets and steps run faster shared out or on the caller alone.
    WorkPool::Pace resetPace;
    WorkPool::Pace stepPace;
    // reset()'s and step()'s, one row per episode.
    Results synced;
    int ended = 0;
    int crashed = 0;
    std::mutex busy;

    // The asynchronous calls' state, per episode: its action, its seed for async_reset(),
    // whether it is to be reset rather than stepped, and whether it was sent and not yet
    // received.
    int threads;
    int batchSize;
    // recv()'s ring of batches, and in its infos "env_id".
    Results ring;
    py::array_t<std::int64_t> ringIds;
    // Each batch's rows of the ring's arrays, sliced once: recv() hands them out as they are,
    // the dicts copied so that a caller's changes to one do not stay for the next.
    struct Batch {
        py::object observations, rewards, terminated, truncated;
        py::dict infos;
    };
    std::vector<Batch> ringBatches;
    // What each environment's last step did, kept from its step to its row.
    std::vector<Progress> stepped;
    std::vector<char> sentKeys;
    std::vector<Controls> sentControls;
    std::vector<std::uint64_t> sentSeeds;
    std::vector<char> resetting;
    // Per episode 0, 1 in flight, or 2 while the send() that names it is checked.
    std::vector<char> inFlight;
    // send()'s ids and actions, kept between calls so that a send allocates nothing.
    std::vector<int> sendingIds;
    std::vector<char> sendingKeys;
    std::vector<Controls> sendingControls;
    int flying = 0;
    // Last, so that its threads stop before anything they use goes.
    std::unique_ptr<StepQueue> steps;
};

}  // namespace roadsim::python
