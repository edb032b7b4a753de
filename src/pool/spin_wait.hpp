#pragma once
// The look a waiting thread of the pool takes before it sleeps: work or a batch that comes soon
// is picked up without a wake-up, and a thread that waits longer leaves the core.

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#define ROADSIM_SPIN_PAUSE() _mm_pause()
#else
#define ROADSIM_SPIN_PAUSE()
#endif

namespace roadsim {

// Longer than the gap between two steps of a loop, short beside a policy's forward pass.
inline constexpr std::chrono::microseconds spinTime{50};

enum class SpinYield {
    // Leaves the core's units to a thread that shares them and works.
    Pause,
    // Gives the core to whatever else waits for it, such as the caller's policy.
    Yield,
};

// Looks at `ready` for about spinTime; whether it held.
template <typename Ready>
bool spinUntil(Ready ready, SpinYield yield) {
    const auto until = std::chrono::steady_clock::now() + spinTime;
    // The clock is read now and then: a pause is cheaper than a look at it, a yield is not.
    const int every = yield == SpinYield::Pause ? 64 : 16;
    for (int tries = 1; !ready(); ++tries) {
        if (yield == SpinYield::Pause) {
            ROADSIM_SPIN_PAUSE();
        } else {
            std::this_thread::yield();
        }
        if (tries % every == 0 && std::chrono::steady_clock::now() > until) return ready();
    }
    return true;
}

}  // namespace roadsim
