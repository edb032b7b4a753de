#pragma once
// A fixed set of threads that share out one batch of independent items at a time; the calling
// thread takes part too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace roadsim::python {

class WorkPool {
public:
    // Always: every batch larger than its grain is shared out. WhenItPays: a batch that took
    // longer shared than the caller would have taken alone (the machine's cores busy elsewhere,
    // a helper put aside halfway) makes the caller step the next batches alone, 16 at first and
    // twice as many after each further loss, up to 1024, before it tries sharing again.
    enum class Sharing { Always, WhenItPays };

    // `threads` counts the caller: 1 runs everything on the caller.
    explicit WorkPool(int threads, Sharing sharing = Sharing::Always);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    int size() const { return threads; }

    // Calls work(begin, end) on contiguous runs of [0, items), each item once, and returns when
    // all are done. The runs are claimed as they go by whichever thread is free, at least `grain`
    // items each: a batch of `grain` items or fewer runs on the caller alone, and a helper still
    // asleep when the batch starts joins in when it wakes or not at all, so that a batch never
    // waits for a wake-up. When a run throws, the first exception is thrown here once every
    // other run has finished. One batch at a time: the caller keeps other threads out.
    void run(int items, const std::function<void(int, int)>& work, int grain = 1);

private:
    void serve();
    // Claims runs of the current batch until none is left; gives the number of items it ran.
    int share() noexcept;
    // Joins the current batch unless it is closed; then share() may use it.
    bool join();

    // How long a helper keeps looking for the next batch before it sleeps: longer than the gap
    // between two steps of a loop, short beside a policy's forward pass.
    static constexpr std::chrono::microseconds spinTime{50};
    // The batch's state word: how many helpers are in it, and whether it takes more.
    static constexpr std::uint32_t closed = 1u << 31;

    int threads;
    Sharing sharing;
    // Batches the caller still steps alone, and how many the next loss sets aside.
    int alone = 0;
    int backOff = 16;
    std::vector<std::thread> helpers;

    // The current batch, written by run() while the state word is closed and no helper is in.
    const std::function<void(int, int)>* job = nullptr;
    int items = 0;
    int chunk = 1;
    std::atomic<int> next{0};
    std::atomic<std::uint32_t> state{closed};

    // Counts the batches; a helper that sees it change looks for work.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<int> sleepers{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::exception_ptr failure;
};

}  // namespace roadsim::python
