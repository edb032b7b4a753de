#include "step_queue.hpp"

#include <algorithm>
#include <utility>

namespace roadsim::python {

StepQueue::StepQueue(int threads, std::function<void(int)> work) : work(std::move(work)) {
    for (int i = 0; i < std::max(threads, 1); ++i) workers.emplace_back([this] { serve(); });
}

StepQueue::~StepQueue() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void StepQueue::push(std::span<const int> ids) {
    {
        std::lock_guard lock(mutex);
        waiting.insert(waiting.end(), ids.begin(), ids.end());
    }
    queued.notify_all();
}

std::vector<int> StepQueue::take(int count) {
    std::unique_lock lock(mutex);
    wanted = static_cast<std::size_t>(count);
    finishedSome.wait(lock, [&] { return finished.size() >= wanted; });
    wanted = 0;
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    std::vector<int> taken(finished.begin(), finished.begin() + count);
    finished.erase(finished.begin(), finished.begin() + count);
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
        queued.wait(lock, [&] { return stopping || !waiting.empty(); });
        if (stopping) return;
        // A few ids at a time, so that the lock is not taken for every one, and yet the other
        // threads find some left.
        const std::size_t share = std::max<std::size_t>(1, std::min<std::size_t>(
                                      8, waiting.size() / workers.size()));
        mine.assign(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(share));
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(share));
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
        running -= static_cast<int>(share);
        if ((wanted > 0 && finished.size() >= wanted) || (waiting.empty() && running == 0)) {
            finishedSome.notify_all();
        }
    }
}

}  // namespace roadsim::python
