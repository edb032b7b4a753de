#include "pool/work_pool.hpp"

#include <algorithm>
#include <thread>

#include "pool/cpu_cores.hpp"
#include "pool/spin_wait.hpp"

namespace roadsim {

int WorkPool::Pace::width(int threads) {
    if (threads <= 1) return 1;
    if (threads != most) {
        *this = Pace{};
        most = threads;
        while ((1 << top) < most) ++top;
        at = top;
        // The first try, the caller alone, tells at once whether a batch of this kind is worth
        // sharing at all.
        trying = 0;
        left = 2;
    }
    return widthOf(left > 0 ? trying : at);
}

int WorkPool::Pace::rung(int width) const {
    int r = 0;
    while (r < top && widthOf(r) < width) ++r;
    return r;
}

void WorkPool::Pace::moveTo(int r) {
    // The next try goes on the same way, where the last move found time.
    down = r < at;
    at = r;
    left = 0;
    untilTry = tryEvery = 32;
}

void WorkPool::Pace::record(int width, int items, std::chrono::nanoseconds time) {
    if (most <= 1) return;
    // The first batch on more threads than the last finds the new ones asleep: it says nothing
    // of the next ones.
    const bool waking = width > lastWidth;
    lastWidth = width;
    if (items <= 0 || waking) return;
    const int r = rung(width);
    // Never 0, which stands for not measured.
    const double value = std::max(static_cast<double>(time.count()), 1.0) / items;
    const bool tried = left > 0 && r == trying;
    double& average = perItem[r];
    // A batch put aside by the system counts at most twice the average.
    const double weight = tried ? 0.5 : 0.25;
    average = average == 0 ? value : average + weight * (std::min(value, 2 * average) - average);
    if (tried) {
        if (--left > 0) return;
        if (perItem[trying] < perItem[at]) {
            moveTo(trying);
        } else {
            down = !down;
            untilTry = tryEvery = std::min(tryEvery * 2, 1024);
        }
        return;
    }
    if (r != at) return;
    // The machine changed under the chosen width: a neighbour, or the caller alone, measured
    // well below what it costs now. Well below, since a batch that the system put aside lifts
    // the average by a quarter, and the others' figures are older.
    int best = at;
    for (const int other : {at - 1, at + 1, 0}) {
        if (other >= 0 && other <= top && perItem[other] > 0 &&
            perItem[other] * 1.5 < perItem[best]) {
            best = other;
        }
    }
    if (best != at) {
        moveTo(best);
    } else if (--untilTry <= 0) {
        trying = ((down && at > 0) || at == top) ? at - 1 : at + 1;
        left = 2;
    }
}

WorkPool::WorkPool(int threads, int affinityOffset)
    : threads(threads < 1 ? 1 : threads), parts(std::make_unique<Part[]>(this->threads)) {
    helpers.start(
        this->threads - 1, [this](int helper) { serve(helper + 1); },
        [this] {
            {
                std::lock_guard lock(mutex);
                ++generation;
            }
            wake.notify_all();
            parked.notify_all();
        },
        coresFromOffset(affinityOffset, 1, this->threads - 1));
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
    const bool shareable = helpers.size() > 0 && count > grain;
    const int wide = !shareable ? 1 : pace != nullptr ? std::clamp(pace->width(threads), 1, threads)
                                                      : threads;
    if (wide == 1) {
        if (count > 0) work(0, count);
        if (pace != nullptr && shareable) pace->record(1, count, Clock::now() - start);
        return;
    }
    job = &work;
    // No more threads than runs of `grain` items, so that none is woken for nothing.
    const int used = std::min(wide, (count + grain - 1) / grain);
    // Parts of whole runs, so that only the batch's last run is short; a run is a sixteenth of a
    // part, so that a thread slowed by the machine leaves the rest of its part to the others.
    // The threads past those used have empty parts.
    const int perThread = (count + used - 1) / used;
    chunk = std::max(grain, (perThread + 15) / 16);
    const int perPart = (perThread + chunk - 1) / chunk * chunk;
    for (int k = 0; k < threads; ++k) {
        Part& part = parts[static_cast<std::size_t>(k)];
        part.next.store(std::min(k * perPart, count), std::memory_order_relaxed);
        part.end = std::min((k + 1) * perPart, count);
    }
    const bool wider = used > width.load(std::memory_order_relaxed);
    width.store(used, std::memory_order_release);
    state.store(0, std::memory_order_release);
    generation.fetch_add(1);
    if (wider) {
        { std::lock_guard lock(mutex); }
        parked.notify_all();
    }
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
    if (pace != nullptr) pace->record(wide, count, Clock::now() - start);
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
        if (own >= width.load(std::memory_order_acquire)) {
            // Not needed by batches this narrow: asleep until one is wider, then into it.
            std::unique_lock lock(mutex);
            parked.wait(lock, [&] { return helpers.stopping() || width.load() > own; });
            if (helpers.stopping()) return;
        }
        if (join()) {
            share(own);
            state.fetch_sub(1, std::memory_order_release);
        }
    }
}

}  // namespace roadsim
