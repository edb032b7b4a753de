// The pool under a VectorEnv: every item once, on the caller and the helpers, and a run's
// exception thrown only once every other run has finished with the work.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "pool/work_pool.hpp"

namespace roadsim {
namespace {

TEST(WorkPool, EveryItemOnceInContiguousRuns) {
    struct Case {
        int threads;
        int items;
        int grain;
    };
    const Case cases[] = {{1, 5, 1}, {2, 1, 1}, {2, 2, 1}, {2, 7, 1}, {3, 2, 1}, {3, 100, 1},
                          {4, 0, 1}, {2, 64, 8}, {2, 8, 8}, {3, 9, 8}, {2, 601, 16}, {2, 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.items << " items, grain "
                                        << c.grain);
        WorkPool pool(c.threads);
        // Twice, so that the helpers take a second batch.
        for (int batch = 0; batch < 2; ++batch) {
            std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.items));
            std::atomic<int> runs{0};
            std::atomic<bool> elsewhere{false};
            const std::thread::id caller = std::this_thread::get_id();
            pool.run(
                c.items,
                [&](int begin, int end) {
                    ASSERT_LT(begin, end);
                    EXPECT_TRUE(end - begin >= c.grain || end == c.items) << begin << ".." << end;
                    ++runs;
                    if (std::this_thread::get_id() != caller) elsewhere = true;
                    for (int i = begin; i < end; ++i) ++seen[static_cast<std::size_t>(i)];
                },
                c.grain);
            for (int i = 0; i < c.items; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << i;
            // A batch no larger than the grain is not split: one run, on the caller.
            if (c.items <= std::max(c.grain, 1) || c.threads == 1) {
                EXPECT_EQ(runs, c.items > 0 ? 1 : 0);
                EXPECT_FALSE(elsewhere);
            }
        }
    }
}

// Batches one after another, some right after the last and some after a pause in which the
// helpers fall asleep, so that a helper may wake, join or arrive too late at every point of a
// batch; with a pace, the caller also goes alone for a while and back. Under ThreadSanitizer
// this is where a race between them would show.
TEST(WorkPool, BatchesInARowWhileHelpersSpinSleepAndWake) {
    const std::pair<int, bool> cases[] = {{2, false}, {3, false}, {2, true}};
    for (const auto& [threads, paced] : cases) {
        WorkPool pool(threads);
        WorkPool::Pace pace;
        std::vector<int> values(257);
        for (int batch = 0; batch < 3000; ++batch) {
            const int items = 1 + batch % 257;
            pool.run(
                items,
                [&](int begin, int end) {
                    for (int i = begin; i < end; ++i) values[static_cast<std::size_t>(i)] = batch;
                },
                1, paced ? &pace : nullptr);
            for (int i = 0; i < items; ++i) {
                ASSERT_EQ(values[static_cast<std::size_t>(i)], batch) << i;
            }
            if (batch % 300 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// The pace alone, fed the times of a machine whose cores come and go: in each phase it settles
// on the faster way, trying the other now and then, and it follows a change within the 1024
// batches between two tries. Sharing's first batch after some alone is slow (the helpers wake) and must
// not count.
TEST(WorkPool, PaceTakesTheFasterWayAndFollowsTheMachine) {
    struct Phase {
        double alone;  // nanoseconds an item
        double shared;
        bool faster;  // whether sharing is
    };
    const Phase phases[] = {{100, 55, true}, {100, 150, false}, {100, 60, true},
                            {100, 75, true},  {100, 400, false}, {100, 52, true}};
    WorkPool::Pace pace;
    bool last = false;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(testing::Message() << phase.alone << " ns alone, " << phase.shared
                                        << " shared");
        int faster = 0;
        int counted = 0;
        for (int batch = 0; batch < 3000; ++batch) {
            const bool shared = pace.shared();
            double perItem = shared ? phase.shared : phase.alone;
            if (shared && !last) perItem *= 20;
            // Now and then the system puts a batch aside.
            if (batch % 97 == 0) perItem *= 50;
            last = shared;
            pace.record(shared, 64, std::chrono::nanoseconds(static_cast<long long>(perItem * 64)));
            if (batch >= 1200) {
                ++counted;
                faster += shared == phase.faster;
            }
        }
        EXPECT_GT(faster, counted * 95 / 100);
    }
}

// A share throws at once; the others go on with the work after that. run() may throw only when
// they are done, since `work` and what it refers to end with the call.
TEST(WorkPool, AShareThrowsOnlyOnceEveryShareHasFinished) {
    constexpr int threads = 3;
    for (int thrower = 0; thrower < threads; ++thrower) {
        SCOPED_TRACE(testing::Message() << "share " << thrower << " throws");
        WorkPool pool(threads);
        for (int round = 0; round < 20; ++round) {
            std::atomic<bool> thrown{false};
            std::atomic<int> finished{0};
            const auto work = [&](int begin, int) {
                if (begin == thrower) {
                    thrown = true;
                    throw std::runtime_error("share failed");
                }
                while (!thrown) std::this_thread::yield();
                for (int i = 0; i < 100; ++i) std::this_thread::yield();
                ++finished;
            };
            EXPECT_THROW(pool.run(threads, work), std::runtime_error);
            EXPECT_EQ(finished, threads - 1);
        }
        // The pool is whole after a failure.
        std::atomic<int> items{0};
        pool.run(9, [&](int begin, int end) { items += end - begin; });
        EXPECT_EQ(items, 9);
    }
}

}  // namespace
}  // namespace roadsim
