#include "eval/stop_request.hpp"

#include <atomic>

namespace roadsim {

namespace {

// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> stopping{false};

}  // namespace

void requestStop() noexcept {
    stopping.store(true);
}

bool stopRequested() noexcept {
    return stopping.load(std::memory_order_relaxed);
}

void throwIfStopRequested() {
    if (stopRequested()) throw StopRequested{};
}

}  // namespace roadsim
