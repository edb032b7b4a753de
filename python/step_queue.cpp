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
    const auto full = [&] { return rows.load(std::memory_order_acquire) == batchSize; };
    spinUntil(full);
    if (!full()) {
        std::unique_lock lock(filling);
        filled.wait(lock, full);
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

void StepQueue::finish(std::span<const int> ids, std::span<std::exception_ptr> thrown) {
    const auto count = static_cast<long long>(ids.size());
    // Acquire and release: a thread that claims a row of a batch the caller took comes after
    // the caller's take(), through the claims of the items the caller pushed since, even when
    // its own item was pushed earlier and it wrote nothing of that batch itself.
    const long long first = claimed.fetch_add(count, std::memory_order_acq_rel);
    for (long long slot = first; slot < first + count;) {
        // The slots up to the end of this batch, then those of the next.
        const long long batch = slot / batchSize;
        const long long end = std::min(first + count, (batch + 1) * batchSize);
        const auto ring = static_cast<std::size_t>(batch % batches);
        for (long long at = slot; at < end; ++at) {
            const auto k = static_cast<std::size_t>(at - first);
            const int row = static_cast<int>(ring) * batchSize + static_cast<int>(at % batchSize);
            if (!thrown[k]) {
                try {
                    write(ids[k], row);
                } catch (...) {
                    thrown[k] = std::current_exception();
                }
            }
            if (thrown[k]) {
                std::lock_guard lock(failing);
                if (!failure) failure = thrown[k];
            }
        }
        const auto rows = static_cast<int>(end - slot);
        if (written[ring].fetch_add(rows, std::memory_order_acq_rel) + rows == batchSize) {
            // Taken before the signal, so that a caller between its last look and its sleep
            // cannot miss it (atomic::wait lost such wake-ups in MinGW's standard library).
            { std::lock_guard lock(filling); }
            filled.notify_one();
        }
        slot = end;
    }
}

void StepQueue::serve() {
    std::vector<int> mine;
    std::vector<std::exception_ptr> thrown;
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
        // A run of ids at a time, so that the lock and the counters are not taken for every
        // one and each thread writes rows of its own, and yet the other threads find some left.
        const std::size_t share = std::max<std::size_t>(1, std::min<std::size_t>(
                                      maxShare, waiting.size() / threads));
        mine.assign(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(share));
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(share));
        queuedCount = waiting.size();
        lock.unlock();
        thrown.assign(share, nullptr);
        for (std::size_t k = 0; k < share; ++k) {
            try {
                step(mine[k]);
            } catch (...) {
                thrown[k] = std::current_exception();
            }
        }
        finish(mine, thrown);
        lock.lock();
    }
}

}  // namespace roadsim::python
