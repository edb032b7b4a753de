#include "pool/step_queue.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "pool/cpu_cores.hpp"
#include "pool/spin_wait.hpp"

namespace roadsim {

StepQueue::StepQueue(int threads, int batchSize, int batches, std::function<void(int)> step,
                     std::function<void(int, int)> write, int affinityOffset)
    : step(std::move(step)),
      write(std::move(write)),
      threads(std::max(threads, 1)),
      callerSteps(threads > 1),
      batchSize(batchSize),
      batches(batches),
      capacity(static_cast<long long>(batches) * batchSize),
      ids(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(capacity))),
      rowIds(std::make_unique<int[]>(static_cast<std::size_t>(capacity))),
      written(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(batches))) {
    const int own = this->threads - (callerSteps ? 1 : 0);
    workers.start(
        own, [this](int) { serve(); },
        [this] {
            { std::lock_guard lock(mutex); }
            queued.notify_all();
        },
        coresFromOffset(affinityOffset, callerSteps ? 1 : 0, own));
}

StepQueue::~StepQueue() { workers.stop(); }

void StepQueue::push(std::span<const int> given) {
    const long long at = pushed.load(std::memory_order_relaxed);
    const auto count = static_cast<long long>(given.size());
    if (at + count - taken * batchSize > capacity - batchSize) {
        throw std::length_error("more items pushed than the ring of batches holds");
    }
    for (long long k = 0; k < count; ++k) {
        ids[static_cast<std::size_t>((at + k) % capacity)].store(
            given[static_cast<std::size_t>(k)], std::memory_order_relaxed);
    }
    // Sequentially consistent with a thread's count of itself among the sleepers and its look
    // at the queue after it: either it sees these ids, or this sees it asleep.
    pushed.store(at + count);
    if (sleepers.load() == workers.size()) {
        { std::lock_guard lock(mutex); }
        queued.notify_one();
    }
}

StepQueue::Batch StepQueue::take() {
    const auto batch = static_cast<std::size_t>(taken % batches);
    std::atomic<int>& rows = written[batch];
    const auto full = [&] { return rows.load(std::memory_order_acquire) == batchSize; };
    if (!full()) {
        // The caller's core is free while it waits: the caller steps too, and every thread may.
        if (callerSteps) {
            while (!full() && claim(callerIds, callerShare)) run(callerIds, callerThrown);
        }
        if (!full() && sleepers.load() > 0 && !queueEmpty()) {
            { std::lock_guard lock(mutex); }
            queued.notify_all();
        }
        if (!spinUntil(full, SpinYield::Yield)) {
            std::unique_lock lock(filling);
            filled.wait(lock, full);
        }
    }
    // No row of this batch is claimed again before the next take(): see the constructor.
    rows.store(0, std::memory_order_relaxed);
    ++taken;
    const int first = static_cast<int>(batch) * batchSize;
    return {first,
            std::span<const int>(rowIds.get() + first, static_cast<std::size_t>(batchSize)),
            failure.take()};
}

bool StepQueue::claim(std::vector<int>& mine, long long most) {
    long long first = started.load(std::memory_order_relaxed);
    for (;;) {
        const long long last = pushed.load(std::memory_order_acquire);
        if (first == last) return false;
        // A run at a time, so that the counters are not taken for every id and each thread
        // writes rows of its own, and yet the other threads find some left.
        const long long share = std::clamp((last - first) / threads, 1LL, most);
        // Read before the claim: once claimed, the items may finish and be taken, and their
        // slots pushed again, before this thread has read them. Unclaimed, they cannot.
        mine.resize(static_cast<std::size_t>(share));
        for (long long k = 0; k < share; ++k) {
            mine[static_cast<std::size_t>(k)] =
                ids[static_cast<std::size_t>((first + k) % capacity)].load(
                    std::memory_order_relaxed);
        }
        if (started.compare_exchange_weak(first, first + share, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
            return true;
        }
    }
}

void StepQueue::run(std::span<const int> mine, std::vector<std::exception_ptr>& thrown) {
    thrown.assign(mine.size(), nullptr);
    for (std::size_t k = 0; k < mine.size(); ++k) {
        try {
            step(mine[k]);
        } catch (...) {
            thrown[k] = std::current_exception();
        }
    }
    finish(mine, thrown);
}

void StepQueue::finish(std::span<const int> items, std::span<std::exception_ptr> thrown) {
    const auto count = static_cast<long long>(items.size());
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
            rowIds[static_cast<std::size_t>(row)] = items[k];
            if (!thrown[k]) {
                try {
                    write(items[k], row);
                } catch (...) {
                    thrown[k] = std::current_exception();
                }
            }
            if (thrown[k]) failure.capture(thrown[k]);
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
    for (;;) {
        if (workers.stopping()) return;
        if (claim(mine, maxShare)) {
            run(mine, thrown);
            continue;
        }
        const auto ready = [&] { return workers.stopping() || !queueEmpty(); };
        if (!spinning.exchange(true, std::memory_order_acquire)) {
            const bool found = spinUntil(ready, SpinYield::Yield);
            spinning.store(false, std::memory_order_release);
            if (found) continue;
        }
        std::unique_lock lock(mutex);
        ++sleepers;
        queued.wait(lock, ready);
        --sleepers;
    }
}

}  // namespace roadsim
