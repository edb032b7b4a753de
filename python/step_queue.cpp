#include "step_queue.hpp"

#include <algorithm>
#include <utility>

namespace roadsim::python {

StepQueue::StepQueue(int threads, std::function<void(int)> work)
    : work(std::move(work)), threads(static_cast<std::size_t>(std::max(threads, 1))) {
    for (std::size_t i = 0; i < this->threads; ++i) workers.emplace_back([this] { serve(); });
}

StepQueue::~StepQueue() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    for (std::thread& worker : workers) worker.join();
}

template <typename Ready>
void StepQueue::spinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (int tries = 1; !ready(); ++tries) {
        // Gives the core to whatever else waits for it, such as the caller's policy.
        std::this_thread::yield();
        if (tries % 16 == 0 && std::chrono::steady_clock::now() > until) return;
    }
}

void StepQueue::push(std::span<const int> ids) {
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        waiting.insert(waiting.end(), ids.begin(), ids.end());
        queuedCount = waiting.size();
        wake = sleepers > 0;
    }
    if (wake) queued.notify_all();
}

std::vector<int> StepQueue::take(int count) {
    const auto enough = static_cast<std::size_t>(count);
    spinUntil([&] { return finishedCount.load() >= enough; });
    std::unique_lock lock(mutex);
    wanted = static_cast<std::size_t>(count);
    finishedSome.wait(lock, [&] { return finished.size() >= wanted; });
    wanted = 0;
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    std::vector<int> taken(finished.begin(), finished.begin() + count);
    finished.erase(finished.begin(), finished.begin() + count);
    finishedCount = finished.size();
    return taken;
}

void StepQueue::drain() {
    std::unique_lock lock(mutex);
    finishedSome.wait(lock, [&] { return waiting.empty() && running == 0; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void StepQueue::serve() {
    std::vector<int> mine;
    std::unique_lock lock(mutex);
    for (;;) {
        if (waiting.empty() && !stopping) {
            lock.unlock();
            spinUntil([&] { return queuedCount.load() > 0 || stopping; });
            lock.lock();
            ++sleepers;
            queued.wait(lock, [&] { return stopping || !waiting.empty(); });
            --sleepers;
        }
        if (stopping) return;
        // A few ids at a time, so that the lock is not taken for every one, and yet the other
        // threads find some left.
        const std::size_t share = std::max<std::size_t>(1, std::min<std::size_t>(
                                      8, waiting.size() / threads));
        mine.assign(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(share));
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(share));
        queuedCount = waiting.size();
        running += static_cast<int>(share);
        lock.unlock();
        std::exception_ptr thrown;
        for (const int id : mine) {
            try {
                work(id);
            } catch (...) {
                if (!thrown) thrown = std::current_exception();
            }
        }
        lock.lock();
        if (thrown && !failure) failure = thrown;
        finished.insert(finished.end(), mine.begin(), mine.end());
        finishedCount = finished.size();
        running -= static_cast<int>(share);
        if ((wanted > 0 && finished.size() >= wanted) || (waiting.empty() && running == 0)) {
            finishedSome.notify_all();
        }
    }
}

}  // namespace roadsim::python
