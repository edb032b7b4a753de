// The pool under a VectorEnv: every item once, on the caller and the helpers, and a share's
// exception thrown only once every other share has finished with the work.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "work_pool.hpp"

namespace roadsim::python {
namespace {

TEST(WorkPool, EveryItemOnceInContiguousShares) {
    struct Case {
        int threads;
        int items;
    };
    const Case cases[] = {{1, 5}, {2, 1}, {2, 2}, {2, 7}, {3, 2}, {3, 100}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.items << " items");
        WorkPool pool(c.threads);
        // Twice, so that the helpers take a second batch.
        for (int batch = 0; batch < 2; ++batch) {
            std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.items));
            std::atomic<int> shares{0};
            pool.run(c.items, [&](int begin, int end) {
                ASSERT_LT(begin, end);
                ++shares;
                for (int i = begin; i < end; ++i) ++seen[static_cast<std::size_t>(i)];
            });
            for (int i = 0; i < c.items; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << i;
            EXPECT_LE(shares, c.threads);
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
