/*
 * Starts a pool's threads and ends them through one path, stop(), which the destructor and a
 * failed start share.
 */
#include "pool/helper_threads.hpp"

#include "pool/cpu_cores.hpp"

#include <string>
#include <system_error>
#include <utility>

namespace roadsim {

HelperThreads::~HelperThreads() { stop(); }

void HelperThreads::start(int count, const std::function<void(int)>& body,
                          std::function<void()> wakeAll, const std::vector<int>& cores) {
    // Stored before any thread exists, so that stop() can wake the early ones if a later one fails
    // to start.
    wake = std::move(wakeAll);
    threads.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int k = 0; k < count; ++k) {
        const auto at = static_cast<std::size_t>(k);
        const int core = at < cores.size() ? cores[at] : -1;
        try {
            // Each thread holds its own copy of body, but whatever body refers to must outlive the
            // join.
            threads.emplace_back([body, k, core] {
                if (core >= 0) pinThisThread(core);
                body(k);
            });
        } catch (const std::system_error& error) {
            stop();
            throw std::system_error(error.code(), "cannot start thread " + std::to_string(k + 1) +
                                                      " of " + std::to_string(count));
        }
    }
}

void HelperThreads::stop() {
    // Set before the wake, or a woken thread could find no stop and sleep again.
    stop_.store(true, std::memory_order_release);
    if (wake) wake();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
}

}  // namespace roadsim
