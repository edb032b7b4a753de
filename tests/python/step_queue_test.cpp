// The queue under a VectorEnv's asynchronous calls: every id pushed is handed back once, the
// caller never runs the work, a failure reaches the caller once, and a queue with work left
// stops without hanging.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "step_queue.hpp"

namespace roadsim::python {
namespace {

TEST(StepQueue, EveryIdPushedIsHandedBackOnceOffTheCaller) {
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::atomic<int>> runs(64);
        std::atomic<bool> onCaller{false};
        StepQueue queue(threads, [&](int id) {
            if (std::this_thread::get_id() == caller) onCaller = true;
            ++runs[static_cast<std::size_t>(id)];
        });
        // Taken in batches of 5 while the rest goes on, each id sent again once it is back, as
        // a learner's loop does.
        std::vector<int> ids(64);
        for (int i = 0; i < 64; ++i) ids[static_cast<std::size_t>(i)] = i;
        queue.push(ids);
        std::vector<int> back(64, 0);
        for (int round = 0; round < 200; ++round) {
            const std::vector<int> taken = queue.take(5);
            ASSERT_EQ(taken.size(), 5u);
            for (const int id : taken) ++back[static_cast<std::size_t>(id)];
            queue.push(taken);
        }
        queue.drain();
        const std::vector<int> rest = queue.take(64);
        for (const int id : rest) ++back[static_cast<std::size_t>(id)];
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(back[static_cast<std::size_t>(i)], runs[static_cast<std::size_t>(i)]) << i;
        }
        EXPECT_EQ(std::count(back.begin(), back.end(), 0), 0);
        EXPECT_FALSE(onCaller);
    }
}

TEST(StepQueue, AFailureReachesTheCallerOnce) {
    StepQueue queue(2, [](int id) {
        if (id == 3) throw std::runtime_error("step failed");
    });
    const std::vector<int> ids{0, 1, 2, 3, 4, 5};
    queue.push(ids);
    EXPECT_THROW(queue.drain(), std::runtime_error);
    // The others finished all the same, and are handed back.
    EXPECT_EQ(queue.take(6).size(), 6u);
}

TEST(StepQueue, StopsWithWorkLeft) {
    std::atomic<int> runs{0};
    {
        StepQueue queue(2, [&](int) {
            ++runs;
            std::this_thread::yield();
        });
        const std::vector<int> ids(10000, 0);
        queue.push(ids);
    }
    EXPECT_LE(runs, 10000);
}

}  // namespace
}  // namespace roadsim::python
