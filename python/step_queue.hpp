#pragma once
// Threads that work through a queue of item ids in the background and hand back the finished
// ones in the order they finished: the asynchronous side of a VectorEnv.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace roadsim::python {

class StepQueue {
public:
    // work(id) runs on one of `threads` threads, never on the caller.
    StepQueue(int threads, std::function<void(int)> work);
    // Items queued and not yet started are dropped; those under way finish first.
    ~StepQueue();
    StepQueue(const StepQueue&) = delete;
    StepQueue& operator=(const StepQueue&) = delete;

    void push(std::span<const int> ids);
    // Waits until `count` items have finished that no take() has handed back yet, and hands back
    // the first `count` of them, in the order they finished. The caller asks only for items it
    // pushed. When work threw, the first exception is thrown here instead, once.
    std::vector<int> take(int count);
    // Waits until every pushed item has finished; they stay to be taken.
    void drain();

private:
    void serve();
    // Waits a little for `ready` to hold before the caller sleeps: a batch that comes soon is
    // picked up without a wake-up.
    template <typename Ready>
    static void spinUntil(Ready ready);

    static constexpr std::chrono::microseconds spinTime{50};

    std::function<void(int)> work;
    const std::size_t threads;
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable finishedSome;
    std::deque<int> waiting;
    std::vector<int> finished;
    std::size_t wanted = 0;
    int running = 0;
    int sleepers = 0;
    // waiting.size() and finished.size(), read without the lock while spinning.
    std::atomic<std::size_t> queuedCount{0};
    std::atomic<std::size_t> finishedCount{0};
    std::atomic<bool> stopping{false};
    std::exception_ptr failure;
    std::vector<std::thread> workers;
};

}  // namespace roadsim::python
