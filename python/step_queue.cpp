#include "step_queue.hpp"

#include <algorithm>
#include <utility>

namespace roadsim::python {

StepQueue::StepQueue(int threads, int batchSize, int batches, std::function<void(int)> step,
                     std::function<void(int, int)> write)
    : step(std::move(step)),
      write(std::move(write)),
      threads(static_cast<std::size_t>(std::max(threads, 1))),
      batchSize(batchSize),
      batches(batches),
      written(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(batches))) {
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

int StepQueue::take() {
    const auto batch = static_cast<std::size_t>(taken % batches);
    std::atomic<int>& rows = written[batch];
    spinUntil([&] { return rows.load(std::memory_order_acquire) == batchSize; });
    for (int now = rows.load(std::memory_order_acquire); now != batchSize;
         now = rows.load(std::memory_order_acquire)) {
        rows.wait(now, std::memory_order_acquire);
    }
    // No row of this batch is claimed again before the next take(): see the constructor.
    rows.store(0, std::memory_order_relaxed);
    ++taken;
    {
        std::lock_guard lock(failing);
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }
    return static_cast<int>(batch) * batchSize;
}

void StepQueue::finish(int id, std::exception_ptr thrown) {
    const long long slot = claimed.fetch_add(1, std::memory_order_relaxed);
    const auto batch = static_cast<std::size_t>(slot / batchSize % batches);
    const int row = static_cast<int>(batch) * batchSize + static_cast<int>(slot % batchSize);
    if (!thrown) {
        try {
            write(id, row);
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    if (thrown) {
        std::lock_guard lock(failing);
        if (!failure) failure = thrown;
    }
    if (written[batch].fetch_add(1, std::memory_order_acq_rel) + 1 == batchSize) {
        written[batch].notify_one();
    }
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
        lock.unlock();
        for (const int id : mine) {
            std::exception_ptr thrown;
            try {
                step(id);
            } catch (...) {
                thrown = std::current_exception();
            }
            finish(id, thrown);
        }
        lock.lock();
    }
}

}  // namespace roadsim::python
