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
    // How many threads a kind of batch runs fastest on, learnt from the batches themselves: the
    // time an item takes on each width tried, an average that follows the machine (the cores
    // busy elsewhere, a helper put aside). The widths are 1 (the caller alone), 2, 4, 8... and
    // every thread. The first batches measure the caller alone against every thread; then the
    // width's neighbours are tried now and then, one at a time: after 32 batches, and twice as
    // many after each try that changed nothing, up to 1024. Sharing out a batch too small for
    // its threads costs more in wake-ups than it saves, which is what moves the width down.
    class Pace {
    public:
        // The number of threads, counting the caller, that the next batch runs on when the pool
        // has `most` of them; a pool of another size starts the learning anew.
        int width(int most);
        // A batch of `items` took `time` on `width` threads.
        void record(int width, int items, std::chrono::nanoseconds time);

    private:
        static constexpr int rungs = 32;
        // The rung of a width: rung r is 2^r threads, the last rung all of them.
        int rung(int width) const;
        int widthOf(int r) const { return r == top ? most : 1 << r; }
        void moveTo(int r);

        // Nanoseconds an item on each rung, 0 until measured.
        double perItem[rungs] = {};
        // The pool's threads and its last rung; the rung that batches run on.
        int most = 0;
        int top = 0;
        int at = 0;
        // The rung being tried and how many of its batches are still to measure.
        int trying = 0;
        int left = 0;
        int lastWidth = 1;
        // Which neighbour the next try is: the one below or the one above.
        bool down = true;
        int untilTry = 32;
        int tryEvery = 32;
    };

    // `threads` counts the caller: 1 runs everything on the caller. A helper that cannot start
    // is thrown as HelperThreads::start throws it, nothing left running. With an
    // `affinityOffset` of 0 or more, as EnvPool's thread_affinity_offset, helper k of
    // 1..threads-1 is pinned to the core (offset + k) modulo their count among usableCores(),
    // which leaves the offset's own core to the caller (not pinned: the caller's thread is the
    // program's); a pin the system refuses leaves that helper free. Below 0, the helpers run on
    // any core the process may use.
    explicit WorkPool(int threads, int affinityOffset = -1);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    int size() const { return threads; }

    // Calls work(begin, end) on contiguous runs of [0, items), each item once, and returns when
    // all are done. A batch of `grain` items or fewer, or one that `pace` says runs faster alone,
    // runs on the caller in one run. Otherwise each of the pace's width of threads, and no more
    // than there are runs of `grain` items, has a part of the batch (the others sleep until a
    // batch needs them), the same part every time so that it finds its items' memory in its own
    // cache, and claims runs of its part, at least `grain` items each, then the runs left in the
    // others' parts: a helper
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
    // The threads the current batch is shared among: a helper past them sleeps on `parked`
    // until a batch is shared wider, so that a narrow batch wakes none of them.
    std::atomic<int> width{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable parked;
    FirstFailure failure;
    // Last, so that they start once everything they use is made.
    HelperThreads helpers;
};

}  // namespace roadsim
