#include "pool/helper_threads.hpp"

#include <string>
#include <system_error>
#include <utility>

namespace roadsim {

HelperThreads::~HelperThreads() { stop(); }

void HelperThreads::start(int count, const std::function<void(int)>& body,
                          std::function<void()> wakeAll) {
    wake = std::move(wakeAll);
    threads.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int k = 0; k < count; ++k) {
        try {
            threads.emplace_back(body, k);
        } catch (const std::system_error& error) {
            stop();
            throw std::system_error(error.code(), "cannot start thread " + std::to_string(k + 1) +
                                                      " of " + std::to_string(count));
        }
    }
}

void HelperThreads::stop() {
    stop_.store(true, std::memory_order_release);
    if (wake) wake();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
}

}  // namespace roadsim
