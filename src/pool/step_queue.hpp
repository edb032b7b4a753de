#pragma once
// Threads that work through a queue of item ids in the background and write each finished item
// into the next row of a ring of batches: the asynchronous side of a VectorEnv. The caller is
// woken once a batch, when its last row is written.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "pool/first_failure.hpp"
#include "pool/helper_threads.hpp"

namespace roadsim {

class StepQueue {
public:
    // step(id) runs on one of `threads` threads: threads - 1 of its own (at least one), and the
    // caller while it waits in take() when `threads` is 2 or more, so that no more than
    // `threads` step at once and no thread waits for a core that the caller's own work holds.
    // Whichever steps items then claims the next rows of the batch being filled, one atomic add
    // for the run of items it stepped, and write(id, row) puts each item's results there.
    // Batches are `batchSize` rows, in a ring of `batches`: batch b takes rows
    // [b % batches * batchSize, that + batchSize). The caller keeps at most
    // (batches - 1) * batchSize items pushed and not taken, so that no batch is written over
    // before the take() after the one that handed it out. A thread that cannot start is thrown
    // as HelperThreads::start throws it, nothing left running. An `affinityOffset` of 0 or more
    // pins the queue's threads as WorkPool's helpers, numbered from 1 when the caller steps too,
    // from 0 when it does not.
    StepQueue(int threads, int batchSize, int batches, std::function<void(int)> step,
              std::function<void(int, int)> write, int affinityOffset = -1);
    // Items queued and not yet started are dropped; those under way finish first.
    ~StepQueue();
    StepQueue(const StepQueue&) = delete;
    StepQueue& operator=(const StepQueue&) = delete;

    // std::length_error, and nothing queued, when the ids would exceed the items allowed.
    void push(std::span<const int> ids);
    struct Batch {
        int first;
        // The ids whose rows these are, those that failed too.
        std::span<const int> ids;
        // The first exception that step or write threw since the last take(), given once.
        std::exception_ptr failure;
    };
    // Waits until the next batch is full and gives it.
    Batch take();

private:
    void serve();
    // Claims the next run of queued ids, `most` at most, into `mine`; false when none is queued.
    bool claim(std::vector<int>& mine, long long most);
    // Steps the items of `mine`, then finish().
    void run(std::span<const int> mine, std::vector<std::exception_ptr>& thrown);
    bool queueEmpty() const { return started.load() == pushed.load(); }
    // Claims the next rows, one for each of these items that step() ran (or that threw), writes
    // the items there and counts them in their batches.
    void finish(std::span<const int> ids, std::span<std::exception_ptr> thrown);
    // The most ids a thread takes at a time; the caller takes few, so that it is back soon
    // after its batch is full.
    static constexpr long long maxShare = 32;
    static constexpr long long callerShare = 4;

    std::function<void(int)> step;
    std::function<void(int, int)> write;
    const int threads;
    const bool callerSteps;
    const int batchSize;
    const int batches;
    // The queue: a ring of ids, pushed by the caller alone at `pushed` and claimed by the
    // threads in runs at `started`, with no lock. It holds every item not taken, so no slot is
    // written again before the thread that claims it has read it.
    const long long capacity;
    std::unique_ptr<std::atomic<int>[]> ids;
    std::atomic<long long> pushed{0};
    std::atomic<long long> started{0};
    // Threads asleep; an idle thread sleeps unless no other one is spinning, so that idle
    // threads leave the cores to the caller's own work. The caller wakes one with its push when
    // all sleep, and the others when it waits for a batch with ids still queued.
    std::mutex mutex;
    std::condition_variable queued;
    std::atomic<int> sleepers{0};
    std::atomic<bool> spinning{false};
    // Rows claimed since the start, the id of each row, and per batch of the ring the rows
    // written.
    std::atomic<long long> claimed{0};
    std::unique_ptr<int[]> rowIds;
    std::unique_ptr<std::atomic<int>[]> written;
    // Where the caller sleeps until the batch it takes is full.
    std::mutex filling;
    std::condition_variable filled;
    long long taken = 0;
    std::vector<int> callerIds;
    std::vector<std::exception_ptr> callerThrown;
    FirstFailure failure;
    // Last, so that they start once everything they use is made.
    HelperThreads workers;
};

}  // namespace roadsim
