// The queue under a VectorEnv's asynchronous calls: every id pushed comes back once, written into
// its own row of a full batch, on no more threads than asked for and on the caller only while it
// waits for a batch; a failure reaches the caller once; a queue with work left stops without
// hanging.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "pool/cpu_cores.hpp"
#include "pool/step_queue.hpp"
#include "thread_cores.hpp"

namespace roadsim {
namespace {

TEST(StepQueue, EveryIdPushedComesBackOnceInItsOwnRow) {
    struct Case {
        int threads, ids, batchSize;
    };
    for (const Case c : {Case{1, 64, 5}, Case{2, 64, 1}, Case{2, 64, 32}, Case{3, 7, 7}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.ids << " ids, batches of "
                                        << c.batchSize);
        // As VectorEnv sizes the ring: at most c.ids in flight.
        const int batches = (c.ids + c.batchSize - 1) / c.batchSize + 1;
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.ids));
        std::vector<int> rows(static_cast<std::size_t>(batches * c.batchSize), -1);
        // Read and written by the caller alone.
        bool inTake = false;
        bool outsideTake = false;
        std::mutex guard;
        std::set<std::thread::id> stepping;
        StepQueue queue(
            c.threads, c.batchSize, batches,
            [&](int id) {
                const std::thread::id self = std::this_thread::get_id();
                if (self == caller && !inTake) outsideTake = true;
                {
                    const std::lock_guard lock(guard);
                    stepping.insert(self);
                }
                ++runs[static_cast<std::size_t>(id)];
            },
            [&](int id, int row) { rows[static_cast<std::size_t>(row)] = id; });
        // Each batch sent again once it is back, as a learner's loop does, while the rest go on.
        std::vector<int> ids(static_cast<std::size_t>(c.ids));
        for (int i = 0; i < c.ids; ++i) ids[static_cast<std::size_t>(i)] = i;
        queue.push(ids);
        std::vector<int> back(static_cast<std::size_t>(c.ids), 0);
        // A helper holds a run of ids while the caller's small runs go round the others; on a
        // busy machine it may be kept from a core for many rounds, so the rounds go on until
        // every id has been back, up to a deadline that only a lost id reaches.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        const auto someNotBack = [&] { return std::count(back.begin(), back.end(), 0) > 0; };
        for (int round = 0;
             round < 300 || (someNotBack() && std::chrono::steady_clock::now() < deadline);
             ++round) {
            inTake = true;
            const int first = queue.take().first;
            inTake = false;
            ASSERT_EQ(first % c.batchSize, 0);
            const std::vector<int> taken(rows.begin() + first, rows.begin() + first + c.batchSize);
            for (const int id : taken) {
                ASSERT_GE(id, 0);
                ++back[static_cast<std::size_t>(id)];
                // Sent as often as received: none stepped twice, none lost.
                ASSERT_EQ(back[static_cast<std::size_t>(id)], runs[static_cast<std::size_t>(id)]);
            }
            std::fill(rows.begin() + first, rows.begin() + first + c.batchSize, -1);
            queue.push(taken);
        }
        EXPECT_EQ(std::count(back.begin(), back.end(), 0), 0);
        EXPECT_FALSE(outsideTake);
        const std::lock_guard lock(guard);
        EXPECT_LE(stepping.size(), static_cast<std::size_t>(c.threads));
        // One thread of its own: the caller does not step, so that one thread steps at a time.
        if (c.threads == 1) {
            EXPECT_EQ(stepping.count(caller), 0U);
        }
    }
}

TEST(StepQueue, AFailureReachesTheCallerOnce) {
    for (const bool inWrite : {false, true}) {
        SCOPED_TRACE(inWrite ? "write throws" : "step throws");
        StepQueue queue(
            2, 3, 3,
            [&](int id) {
                if (!inWrite && id == 3) throw std::runtime_error("step failed");
            },
            [&](int id, int) {
                if (inWrite && id == 3) throw std::runtime_error("write failed");
            });
        const std::vector<int> ids{0, 1, 2, 3, 4, 5};
        queue.push(ids);
        int failures = 0;
        std::vector<int> back;
        for (int batch = 0; batch < 2; ++batch) {
            const StepQueue::Batch taken = queue.take();
            failures += taken.failure != nullptr;
            back.insert(back.end(), taken.ids.begin(), taken.ids.end());
        }
        // The failed item still filled its row, under its own id: both batches came back, with
        // every id once and the failure once.
        EXPECT_EQ(failures, 1);
        std::sort(back.begin(), back.end());
        EXPECT_EQ(back, ids);
    }
}

TEST(StepQueue, TheRingOfIdsWrapsAroundManyTimes) {
    // Pushes of a few ids at a time, of every size up to the most allowed, so that runs start
    // and end anywhere in the ring of ids and the queue is often full to its last slot.
    struct Case {
        int threads, batchSize, batches;
    };
    for (const Case c : {Case{2, 1, 2}, Case{2, 3, 3}, Case{3, 2, 5}, Case{1, 4, 2}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, batches of " << c.batchSize
                                        << " in a ring of " << c.batches);
        const int most = (c.batches - 1) * c.batchSize;
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(most));
        std::vector<int> rows(static_cast<std::size_t>(c.batches * c.batchSize), -1);
        StepQueue queue(
            c.threads, c.batchSize, c.batches,
            [&](int id) { ++runs[static_cast<std::size_t>(id)]; },
            [&](int id, int row) { rows[static_cast<std::size_t>(row)] = id; });
        // Ids free to push, and how many times each came back.
        std::vector<int> free(static_cast<std::size_t>(most));
        for (int i = 0; i < most; ++i) free[static_cast<std::size_t>(i)] = i;
        std::vector<int> back(static_cast<std::size_t>(most), 0);
        int flying = 0;
        for (int round = 0; round < 3000; ++round) {
            // 1, 2, ... ids a push, in as many pushes as it takes to fill the queue.
            const int size = 1 + round % std::max(1, most - flying);
            const auto count = static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                static_cast<std::size_t>(size), free.size()));
            queue.push(std::span<const int>(free.data(), static_cast<std::size_t>(count)));
            free.erase(free.begin(), free.begin() + count);
            flying += static_cast<int>(count);
            if (flying < c.batchSize) continue;
            const StepQueue::Batch batch = queue.take();
            const int first = batch.first;
            flying -= c.batchSize;
            for (int k = first; k < first + c.batchSize; ++k) {
                const int id = std::exchange(rows[static_cast<std::size_t>(k)], -1);
                ASSERT_GE(id, 0);
                ASSERT_EQ(batch.ids[static_cast<std::size_t>(k - first)], id);
                ++back[static_cast<std::size_t>(id)];
                ASSERT_EQ(back[static_cast<std::size_t>(id)], runs[static_cast<std::size_t>(id)]);
                free.push_back(id);
            }
        }
        // Every id went round many times.
        EXPECT_GT(*std::min_element(back.begin(), back.end()), 100);
    }
}

TEST(StepQueue, RefusesMoreItemsThanItsRingHolds) {
    std::atomic<int> runs{0};
    StepQueue queue(2, 2, 3, [&](int) { ++runs; }, [](int, int) {});
    const std::vector<int> four{0, 1, 2, 3};
    const std::vector<int> one{4};
    queue.push(four);
    // A refused push queues nothing: the four come back, and no fifth is ever stepped.
    EXPECT_THROW(queue.push(one), std::length_error);
    queue.take();
    EXPECT_EQ(queue.take().failure, nullptr);
    EXPECT_EQ(runs, 4);
    queue.push(four);
    queue.push(std::span<const int>());
    queue.take();
    queue.take();
    EXPECT_EQ(runs, 8);
}

// The queue's threads pinned from an offset as WorkPool's helpers are: from the offset's own
// core when the caller does not step, from the next when it does; the caller left as it was.
TEST(StepQueue, ItsThreadsArePinnedFromTheOffset) {
    const std::vector<int> usable = usableCores();
    if (coresOfThisThread().empty()) GTEST_SKIP() << "this system does not tell a thread's cores";
    const int n = static_cast<int>(usable.size());
    const auto core = [&](int k) {
        return std::vector<int>{usable[static_cast<std::size_t>(k % n)]};
    };
    for (const int threads : {1, 3}) {
        for (const int offset : {-1, 0, 2, n + 1}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, offset " << offset << " of "
                                            << n << " cores");
            constexpr int ids = 64;
            std::vector<std::vector<int>> cores(ids);
            std::vector<std::thread::id> by(ids);
            StepQueue queue(
                threads, ids, 2,
                [&](int id) {
                    cores[static_cast<std::size_t>(id)] = coresOfThisThread();
                    by[static_cast<std::size_t>(id)] = std::this_thread::get_id();
                },
                [](int, int) {}, offset);
            std::vector<int> all(ids);
            for (int i = 0; i < ids; ++i) all[static_cast<std::size_t>(i)] = i;
            queue.push(all);
            queue.take();
            std::set<std::vector<int>> allowed;
            // One thread of its own alone, or threads - 1 beside the caller.
            const int first = threads == 1 ? 0 : 1;
            for (int k = first; k < first + std::max(threads - 1, 1); ++k) {
                allowed.insert(offset < 0 ? usable : core(offset + k));
            }
            for (int i = 0; i < ids; ++i) {
                const auto at = static_cast<std::size_t>(i);
                if (by[at] == std::this_thread::get_id()) {
                    EXPECT_EQ(cores[at], usable) << "item " << i << " on the caller";
                } else {
                    EXPECT_EQ(allowed.count(cores[at]), 1U) << "item " << i;
                }
            }
        }
    }
}

TEST(StepQueue, StopsWithWorkLeft) {
    std::atomic<int> runs{0};
    {
        StepQueue queue(
            2, 4, 2501,
            [&](int) {
                ++runs;
                std::this_thread::yield();
            },
            [](int, int) {});
        const std::vector<int> ids(10000, 0);
        queue.push(ids);
    }
    EXPECT_LE(runs, 10000);
}

}  // namespace
}  // namespace roadsim
