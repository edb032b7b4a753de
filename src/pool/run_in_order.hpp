#pragma once
// Many independent pieces of work on a few threads, their results handed on in input order.

#include <chrono>
#include <cstddef>
#include <functional>

namespace roadsim {

struct BatchProgress {
    // Called on the calling thread at most once every `every` while results are outstanding,
    // with how many pieces are done; only once `after` has passed, so never for short work.
    std::function<void(std::size_t done, std::size_t count)> show;
    std::chrono::milliseconds after{1000};
    std::chrono::milliseconds every{100};
};

// Runs work(0) .. work(count - 1) on `jobs` threads (the calling thread waits) and calls
// emit(i) on the calling thread, in order of i, as soon as work(0) .. work(i) are all done.
// work must not throw; emit may, and then no further piece is started and the pieces under way
// are waited for. A thread that cannot start is thrown as HelperThreads::start throws it, before
// any emit and with nothing left running.
void runInOrder(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& emit, const BatchProgress& progress = {});

}  // namespace roadsim
