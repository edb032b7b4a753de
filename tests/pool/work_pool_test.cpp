// The pool under a VectorEnv: every item once, on the caller and the helpers, and a run's
// exception thrown only once every other run has finished with the work.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "pool/cpu_cores.hpp"
#include "pool/work_pool.hpp"
#include "thread_cores.hpp"

namespace roadsim {
namespace {

// Runs a batch of `items` items, each of which waits, up to a minute, until `items` threads
// hold one: a batch that can only finish on that many threads. Returns each item's thread.
std::vector<std::thread::id> runOnThreadsTogether(WorkPool& pool, int items,
                                                  WorkPool::Pace* pace = nullptr,
                                                  const std::function<void(int)>& each = {}) {
    std::vector<std::thread::id> ran(static_cast<std::size_t>(items));
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    pool.run(
        items,
        [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                ran[static_cast<std::size_t>(i)] = std::this_thread::get_id();
                if (each) each(i);
                std::unique_lock lock(mutex);
                ++inside;
                arrived.notify_all();
                const bool all = arrived.wait_for(lock, std::chrono::minutes(1),
                                                  [&] { return inside >= items; });
                ASSERT_TRUE(all) << "only " << inside << " of " << items << " threads came";
            }
        },
        1, pace);
    return ran;
}

// Feeds the pace the times of a machine where a batch on w threads costs, per item, work / w
// plus wakeUp for each thread beyond the caller, until it runs the next batch on `width`.
void trainTo(WorkPool::Pace& pace, int threads, double work, double wakeUp, int width) {
    for (int batch = 0; batch < 20000; ++batch) {
        const int now = pace.width(threads);
        if (batch >= 3000 && now == width) return;
        const double perItem = work / now + wakeUp * (now - 1);
        pace.record(now, 64, std::chrono::nanoseconds(static_cast<long long>(perItem * 64)));
    }
    FAIL() << "the pace never chose " << width << " threads";
}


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
    const std::pair<int, bool> cases[] = {{2, false}, {3, false}, {2, true}, {4, true}};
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
            const int width = pace.width(2);
            ASSERT_TRUE(width == 1 || width == 2) << width;
            const bool shared = width == 2;
            double perItem = shared ? phase.shared : phase.alone;
            if (shared && !last) perItem *= 20;
            // Now and then the system puts a batch aside.
            if (batch % 97 == 0) perItem *= 50;
            last = shared;
            pace.record(width, 64, std::chrono::nanoseconds(static_cast<long long>(perItem * 64)));
            if (batch >= 1200) {
                ++counted;
                faster += shared == phase.faster;
            }
        }
        EXPECT_GT(faster, counted * 95 / 100);
    }
}

// A machine whose batch costs, per item, the work shared out plus what each thread costs to
// wake: the pace finds the fastest width on a pool of any size, however far it is from all
// the threads or the caller alone, and uses no width that the pool does not have.
TEST(WorkPool, PaceFindsTheFastestWidthOfAnyPool) {
    struct Case {
        int threads;
        double work;    // nanoseconds an item on one thread
        double wakeUp;  // nanoseconds an item that each thread beyond the caller adds
        int fastest;
    };
    // The cost of w threads is work / w + wakeUp * (w - 1): fastest near sqrt(work / wakeUp).
    const Case cases[] = {{8, 100, 200, 1},  {8, 100, 30, 2},   {8, 100, 6, 4},
                          {8, 100, 0.5, 8},  {6, 100, 8, 4},    {6, 100, 0.5, 6},
                          {3, 100, 0.5, 3},  {3, 100, 60, 1},   {16, 100, 1.5, 8},
                          {2, 100, 0.5, 2},  {1, 100, 0.5, 1},  {5, 100, 200, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.work << " ns work, "
                                        << c.wakeUp << " ns a thread");
        WorkPool::Pace pace;
        int last = 1;
        int fastest = 0;
        int counted = 0;
        for (int batch = 0; batch < 6000; ++batch) {
            const int width = pace.width(c.threads);
            ASSERT_GE(width, 1);
            ASSERT_LE(width, c.threads);
            double perItem = c.work / width + c.wakeUp * (width - 1);
            if (width > last) perItem *= 20;
            if (batch % 97 == 0) perItem *= 50;
            last = width;
            pace.record(width, 64, std::chrono::nanoseconds(static_cast<long long>(perItem * 64)));
            if (batch >= 3000) {
                ++counted;
                fastest += width == c.fastest;
            }
        }
        EXPECT_GT(fastest, counted * 95 / 100);
    }
}

// A batch runs on no more threads than the pace's width, and a helper left out of narrow
// batches is back as soon as a batch is wider: each batch here finishes only once that many
// threads hold an item together.
TEST(WorkPool, BatchesRunOnThePacesWidthAndHelpersLeftOutComeBack) {
    struct Machine {
        double work;
        double wakeUp;
        int width;  // the fastest of a pool of 4
    };
    const Machine machines[] = {{100, 30, 2}, {100, 0.5, 4}, {100, 200, 1}, {100, 30, 2},
                                {100, 0.5, 4}, {100, 0.5, 4}};
    WorkPool pool(4);
    WorkPool::Pace pace;
    for (const Machine& machine : machines) {
        SCOPED_TRACE(testing::Message() << machine.width << " threads");
        trainTo(pace, 4, machine.work, machine.wakeUp, machine.width);
        ASSERT_EQ(pace.width(4), machine.width);
        const std::thread::id caller = std::this_thread::get_id();
        const std::vector<std::thread::id> ran = runOnThreadsTogether(pool, machine.width, &pace);
        const std::set<std::thread::id> threads(ran.begin(), ran.end());
        EXPECT_EQ(threads.size(), static_cast<std::size_t>(machine.width));
        EXPECT_TRUE(threads.count(caller) == 1);
        // A batch larger than the width: the helpers past it stay out.
        std::mutex mutex;
        std::set<std::thread::id> wider;
        trainTo(pace, 4, machine.work, machine.wakeUp, machine.width);
        pool.run(
            400,
            [&](int, int) {
                const std::lock_guard lock(mutex);
                wider.insert(std::this_thread::get_id());
            },
            1, &pace);
        EXPECT_LE(wider.size(), static_cast<std::size_t>(machine.width));
    }
}

// EnvPool's thread_affinity_offset: helper k on the core (offset + k) among those the process
// may use, the caller left as it was; without an offset, every helper on all of them.
TEST(WorkPool, HelpersArePinnedFromTheOffsetAmongTheUsableCores) {
    const std::vector<int> usable = usableCores();
    ASSERT_FALSE(usable.empty());
    ASSERT_TRUE(std::is_sorted(usable.begin(), usable.end()));
    const std::vector<int> callerCores = coresOfThisThread();
    if (callerCores.empty()) GTEST_SKIP() << "this system does not tell a thread's cores";
    EXPECT_EQ(callerCores, usable);
    const int n = static_cast<int>(usable.size());
    for (const int offset : {-1, 0, 1, 3, n, 2 * n + 1}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset << " of " << n << " cores");
        constexpr int threads = 3;
        WorkPool pool(threads, offset);
        std::vector<std::vector<int>> cores(threads);
        const std::vector<std::thread::id> ran = runOnThreadsTogether(
            pool, threads, nullptr,
            [&](int i) { cores[static_cast<std::size_t>(i)] = coresOfThisThread(); });
        std::multiset<std::vector<int>> helpers;
        std::multiset<std::vector<int>> expected;
        for (int i = 0; i < threads; ++i) {
            if (ran[static_cast<std::size_t>(i)] == std::this_thread::get_id()) {
                EXPECT_EQ(cores[static_cast<std::size_t>(i)], usable);
            } else {
                helpers.insert(cores[static_cast<std::size_t>(i)]);
            }
        }
        for (int k = 1; k < threads; ++k) {
            expected.insert(offset < 0 ? usable
                                       : std::vector<int>{usable[static_cast<std::size_t>(
                                             (offset + k) % n)]});
        }
        EXPECT_EQ(helpers, expected);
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
