#include "pool/work_pool.hpp"

#include <algorithm>
#include <thread>

#include "pool/spin_wait.hpp"

namespace roadsim {

void WorkPool::Pace::record(bool shared, int items, std::chrono::nanoseconds time) {
    // The first batch shared after some alone finds the helpers asleep: it says nothing of the
    // next ones.
    const bool waking = shared && !lastShared;
    lastShared = shared;
    if (items <= 0 || waking) return;
    // Never 0, which stands for not measured.
    const double perItem = std::max(static_cast<double>(time.count()), 1.0) / items;
    const bool tried = shared != sharing;
    double& average = shared ? together : alone;
    // A batch put aside by the system counts at most twice the average.
    average = average == 0 ? perItem
                           : average + (tried ? 0.5 : 0.25) * (std::min(perItem, 2 * average) - average);
    if (tried) --trying;
    if (alone > 0 && together > 0 && (together < alone) != sharing) {
        sharing = !sharing;
        trying = 0;
        untilTry = tryEvery = 32;
        return;
    }
    if (trying == 0 && !tried && --untilTry <= 0) {
        trying = 2;
        untilTry = tryEvery = std::min(tryEvery * 2, 1024);
    }
}

WorkPool::WorkPool(int threads)
    : threads(threads < 1 ? 1 : threads), parts(std::make_unique<Part[]>(this->threads)) {
    helpers.start(
        this->threads - 1, [this](int helper) { serve(helper + 1); },
        [this] {
            {
                std::lock_guard lock(mutex);
                ++generation;
            }
            wake.notify_all();
        });
}

WorkPool::~WorkPool() { helpers.stop(); }

bool WorkPool::join() {
    std::uint32_t seen = state.load(std::memory_order_acquire);
    while ((seen & closed) == 0) {
        if (state.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void WorkPool::share(int own) noexcept {
    for (int k = 0; k < threads; ++k) {
        Part& part = parts[static_cast<std::size_t>((own + k) % threads)];
        for (;;) {
            const int begin = part.next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= part.end) break;
            try {
                (*job)(begin, std::min(begin + chunk, part.end));
            } catch (...) {
                failure.capture(std::current_exception());
            }
        }
    }
}

void WorkPool::run(int count, const std::function<void(int, int)>& work, int grain, Pace* pace) {
    grain = std::max(grain, 1);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const bool shared = helpers.size() > 0 && count > grain && (pace == nullptr || pace->shared());
    if (!shared) {
        if (count > 0) work(0, count);
        if (pace != nullptr && count > grain) pace->record(false, count, Clock::now() - start);
        return;
    }
    job = &work;
    // Parts of whole runs, so that only the batch's last run is short; a run is a sixteenth of a
    // part, so that a thread slowed by the machine leaves the rest of its part to the others.
    const int perThread = (count + threads - 1) / threads;
    chunk = std::max(grain, (perThread + 15) / 16);
    const int perPart = (perThread + chunk - 1) / chunk * chunk;
    for (int k = 0; k < threads; ++k) {
        Part& part = parts[static_cast<std::size_t>(k)];
        part.next.store(std::min(k * perPart, count), std::memory_order_relaxed);
        part.end = std::min((k + 1) * perPart, count);
    }
    state.store(0, std::memory_order_release);
    generation.fetch_add(1);
    if (sleepers.load() > 0) {
        { std::lock_guard lock(mutex); }
        wake.notify_all();
    }
    share(0);
    // Nothing is left to claim: close the batch to latecomers and wait for the runs under way.
    std::uint32_t inside = state.fetch_or(closed, std::memory_order_acq_rel) & ~closed;
    for (int tries = 0; inside != 0; ++tries) {
        if (tries >= 64) std::this_thread::yield();
        inside = state.load(std::memory_order_acquire) & ~closed;
    }
    job = nullptr;
    if (pace != nullptr) pace->record(true, count, Clock::now() - start);
    failure.rethrow();
}

void WorkPool::serve(int own) {
    // Batch 0 is none: the helpers start before any batch can come.
    std::uint64_t seen = 0;
    for (;;) {
        // Look for the next batch for a while, then sleep until one comes.
        const auto next = [&] { return generation.load(std::memory_order_acquire) != seen; };
        if (!spinUntil(next, SpinYield::Pause)) {
            std::unique_lock lock(mutex);
            ++sleepers;
            wake.wait(lock, [&] { return generation.load() != seen; });
            --sleepers;
        }
        seen = generation.load(std::memory_order_acquire);
        if (helpers.stopping()) return;
        if (join()) {
            share(own);
            state.fetch_sub(1, std::memory_order_release);
        }
    }
}

}  // namespace roadsim
