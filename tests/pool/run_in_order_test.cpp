// Work on several threads, results handed on in input order.

#include "pool/run_in_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace roadsim {
namespace {

TEST(RunInOrder, ResultsComeInInputOrderWhenLaterWorkFinishesFirst) {
    constexpr std::size_t count = 6;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> runs(count, 0);
    std::vector<bool> finished(count, false);
    bool stuck = false;
    std::vector<std::size_t> emitted;

    runInOrder(
        count, 2,
        [&](std::size_t i) {
            std::unique_lock lock(mutex);
            ++runs[i];
            // The first piece finishes only after the second: the other thread must take it.
            if (i == 0) {
                stuck = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished[1]; });
            }
            finished[i] = true;
            changed.notify_all();
        },
        [&](std::size_t i) {
            const std::lock_guard lock(mutex);
            EXPECT_TRUE(finished[i]) << i;
            emitted.push_back(i);
        });

    EXPECT_FALSE(stuck) << "the second piece never ran beside the first";
    EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(runs, std::vector<int>(count, 1));
}

TEST(RunInOrder, OneThreadAndMoreThreadsThanWork) {
    for (const unsigned jobs : {1u, 16u}) {
        std::vector<std::size_t> emitted;
        std::vector<int> runs(3, 0);
        runInOrder(3, jobs, [&](std::size_t i) { ++runs[i]; },
                   [&](std::size_t i) { emitted.push_back(i); });
        EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2})) << jobs;
        EXPECT_EQ(runs, std::vector<int>(3, 1)) << jobs;
    }
    runInOrder(0, 2, [](std::size_t) { FAIL(); }, [](std::size_t) { FAIL(); });
}

TEST(RunInOrder, ProgressIsShownAtMostOnceAnInterval) {
    // Many small pieces, each waking the waiting thread: the bar still redraws only once an
    // interval, counted against the time the batch took.
    BatchProgress progress;
    progress.after = std::chrono::milliseconds(0);
    progress.every = std::chrono::milliseconds(20);
    std::size_t shown = 0;
    progress.show = [&](std::size_t, std::size_t) { ++shown; };
    const auto start = std::chrono::steady_clock::now();
    runInOrder(
        20000, 2, [](std::size_t) { std::this_thread::sleep_for(std::chrono::microseconds(10)); },
        [](std::size_t) {}, progress);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LE(shown, static_cast<std::size_t>(took / progress.every) + 1);
}

}  // namespace
}  // namespace roadsim
