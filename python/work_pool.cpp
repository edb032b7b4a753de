#include "work_pool.hpp"

#include <algorithm>
#include <utility>

namespace roadsim::python {

WorkPool::WorkPool(int threads, Sharing sharing)
    : threads(threads < 1 ? 1 : threads), sharing(sharing) {
    for (int helper = 1; helper < this->threads; ++helper) {
        helpers.emplace_back([this] { serve(); });
    }
}

WorkPool::~WorkPool() {
    stopping = true;
    {
        std::lock_guard lock(mutex);
        ++generation;
    }
    wake.notify_all();
    for (std::thread& helper : helpers) helper.join();
}

bool WorkPool::join() {
    std::uint32_t seen = state.load(std::memory_order_acquire);
    while ((seen & closed) == 0) {
        if (state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

int WorkPool::share() noexcept {
    int ran = 0;
    for (;;) {
        const int begin = next.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= items) return ran;
        const int end = std::min(begin + chunk, items);
        ran += end - begin;
        try {
            (*job)(begin, end);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    }
}

void WorkPool::run(int count, const std::function<void(int, int)>& work, int grain) {
    grain = std::max(grain, 1);
    if (helpers.empty() || count <= grain || alone > 0) {
        if (count > grain && alone > 0) --alone;
        if (count > 0) work(0, count);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    job = &work;
    items = count;
    // Several runs a thread, so that a thread slowed by the machine hands the rest to the others.
    chunk = std::max(grain, (count + 4 * threads - 1) / (4 * threads));
    next.store(0, std::memory_order_relaxed);
    failure = nullptr;
    state.store(0, std::memory_order_release);
    generation.fetch_add(1);
    if (sleepers.load() > 0) {
        { std::lock_guard lock(mutex); }
        wake.notify_all();
    }
    const int ran = share();
    const Clock::time_point own = Clock::now();
    // Nothing is left to claim: close the batch to latecomers and wait for the runs under way.
    std::uint32_t inside = state.fetch_or(closed, std::memory_order_acq_rel) & ~closed;
    for (int tries = 0; inside != 0; ++tries) {
        if (tries >= 64) std::this_thread::yield();
        inside = state.load(std::memory_order_acquire) & ~closed;
    }
    job = nullptr;
    if (sharing == Sharing::WhenItPays && ran > 0) {
        // The caller's own pace in this batch says how long it would have taken alone.
        const auto shared = Clock::now() - start;
        if (shared * ran > (own - start) * count) {
            alone = backOff;
            backOff = std::min(backOff * 2, 1024);
        } else {
            backOff = 16;
        }
    }
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void WorkPool::serve() {
    // Batch 0 is none: the helpers start before any batch can come.
    std::uint64_t seen = 0;
    for (;;) {
        // Look for the next batch for a while, then sleep until one comes.
        const auto until = std::chrono::steady_clock::now() + spinTime;
        for (int tries = 0; generation.load(std::memory_order_acquire) == seen; ++tries) {
            if (tries % 64 == 63 && std::chrono::steady_clock::now() > until) {
                std::unique_lock lock(mutex);
                ++sleepers;
                wake.wait(lock, [&] { return generation.load() != seen; });
                --sleepers;
                break;
            }
        }
        seen = generation.load(std::memory_order_acquire);
        if (stopping) return;
        if (join()) {
            share();
            state.fetch_sub(1, std::memory_order_release);
        }
    }
}

}  // namespace roadsim::python
