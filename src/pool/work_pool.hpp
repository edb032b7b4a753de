#pragma once
// A fixed set of threads that share out one batch of independent items at a time; the calling
// thread takes part too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "pool/first_failure.hpp"
#include "pool/helper_threads.hpp"

namespace roadsim {

class WorkPool {
public:
    // Which way a kind of batch runs faster, learnt from the batches themselves: the time an
    // item takes alone on the caller and shared out, each an average that follows the machine
    // (the cores busy elsewhere, a helper put aside). The slower way is tried again now and then:
    // after 32 batches, and twice as many after each try that changed nothing, up to 1024.
    class Pace {
    public:
        // Whether the next batch is shared out.
        bool shared() const { return trying > 0 ? !sharing : sharing; }
        // A batch of `items` took `time`, shared out or not.
        void record(bool shared, int items, std::chrono::nanoseconds time);

    private:
        // Nanoseconds an item, 0 until measured.
        double alone = 0;
        double together = 0;
        bool sharing = true;
        bool lastShared = false;
        // Batches of the other way still to measure, the first two measure going alone.
        int trying = 2;
        int untilTry = 32;
        int tryEvery = 32;
    };

    // `threads` counts the caller: 1 runs everything on the caller. A helper that cannot start
    // is thrown as HelperThreads::start throws it, nothing left running.
    explicit WorkPool(int threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    int size() const { return threads; }

    // Calls work(begin, end) on contiguous runs of [0, items), each item once, and returns when
    // all are done. A batch of `grain` items or fewer, or one that `pace` says runs faster alone,
    // runs on the caller in one run. Otherwise every thread has a part of the batch, the same
    // part every time so that it finds its items' memory in its own cache, and claims runs of
    // its part, at least `grain` items each, then the runs left in the others' parts: a helper
    // still asleep when the batch starts joins in when it wakes or not at all, so that a batch
    // never waits for a wake-up. When a run throws, the first exception is thrown here once
    // every other run has finished. One batch at a time: the caller keeps other threads out.
    void run(int items, const std::function<void(int, int)>& work, int grain = 1,
             Pace* pace = nullptr);

private:
    // One thread's part of the batch: the first item not yet claimed, and the end.
    struct alignas(64) Part {
        std::atomic<int> next{0};
        int end = 0;
    };

    void serve(int own);
    // Claims runs of part `own`, then of the others, until none is left.
    void share(int own) noexcept;
    // Joins the current batch unless it is closed; then share() may use it.
    bool join();

    // The batch's state word: how many helpers are in it, and whether it takes more.
    static constexpr std::uint32_t closed = 1u << 31;

    int threads;
    std::unique_ptr<Part[]> parts;

    // The current batch, written by run() while the state word is closed and no helper is in.
    const std::function<void(int, int)>* job = nullptr;
    int chunk = 1;
    alignas(64) std::atomic<std::uint32_t> state{closed};

    // Counts the batches; a helper that sees it change looks for work.
    alignas(64) std::atomic<std::uint64_t> generation{0};
    std::atomic<int> sleepers{0};
    std::mutex mutex;
    std::condition_variable wake;
    FirstFailure failure;
    // Last, so that they start once everything they use is made.
    HelperThreads helpers;
};

}  // namespace roadsim
