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

#include "work_pool.hpp"

namespace roadsim::python {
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
// batch; sharing only when it pays, the caller also goes alone for a while and back. Under
// ThreadSanitizer this is where a race between them would show.
TEST(WorkPool, BatchesInARowWhileHelpersSpinSleepAndWake) {
    using Sharing = WorkPool::Sharing;
    const std::pair<int, Sharing> cases[] = {
        {2, Sharing::Always}, {3, Sharing::Always}, {2, Sharing::WhenItPays}};
    for (const auto& [threads, sharing] : cases) {
        WorkPool pool(threads, sharing);
        std::vector<int> values(257);
        for (int batch = 0; batch < 3000; ++batch) {
            const int items = 1 + batch % 257;
            pool.run(items, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) values[static_cast<std::size_t>(i)] = batch;
            });
            for (int i = 0; i < items; ++i) {
                ASSERT_EQ(values[static_cast<std::size_t>(i)], batch) << i;
            }
            if (batch % 300 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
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
}  // namespace roadsim::python
