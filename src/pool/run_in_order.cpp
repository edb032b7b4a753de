#include "pool/run_in_order.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "pool/helper_threads.hpp"

namespace roadsim {

void runInOrder(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& emit, const BatchProgress& progress) {
    const std::size_t threads = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(count, 1));
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    const auto done = std::make_unique<bool[]>(count);
    std::size_t finished = 0;

    // Declared last, so that its threads are joined before what they use goes, also when emit
    // throws; a piece that finds the pool stopping is not started.
    HelperThreads pool;
    pool.start(
        static_cast<int>(threads),
        [&](int) {
            for (std::size_t i; !pool.stopping() && (i = next.fetch_add(1)) < count;) {
                work(i);
                {
                    const std::lock_guard lock(mutex);
                    done[i] = true;
                    ++finished;
                }
                changed.notify_one();
            }
        },
        [] {});

    // Every finished piece wakes this thread; the bar is drawn only when `every` has passed.
    const auto start = std::chrono::steady_clock::now();
    auto shown = start - progress.every;
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            while (!done[i]) {
                const auto now = std::chrono::steady_clock::now();
                if (progress.show && now - start >= progress.after &&
                    now - shown >= progress.every) {
                    const std::size_t sofar = finished;
                    lock.unlock();
                    progress.show(sofar, count);
                    lock.lock();
                    shown = now;
                }
                changed.wait_for(lock, progress.every);
            }
        }
        emit(i);
    }
}

}  // namespace roadsim
