#include "work_pool.hpp"

#include <utility>

namespace roadsim::python {

WorkPool::WorkPool(int threads) : threads(threads < 1 ? 1 : threads) {
    for (int share = 1; share < this->threads; ++share) {
        helpers.emplace_back([this, share] { serve(share); });
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& helper : helpers) helper.join();
}

void WorkPool::runShare(int share) noexcept {
    const int begin = static_cast<int>(static_cast<std::int64_t>(items) * share / threads);
    const int end = static_cast<int>(static_cast<std::int64_t>(items) * (share + 1) / threads);
    if (begin >= end) return;
    try {
        (*job)(begin, end);
    } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
    }
}

void WorkPool::run(int count, const std::function<void(int, int)>& work) {
    if (helpers.empty() || count < 2) {
        if (count > 0) work(0, count);
        return;
    }
    {
        std::lock_guard lock(mutex);
        job = &work;
        items = count;
        pending = static_cast<int>(helpers.size());
        failure = nullptr;
        ++generation;
    }
    wake.notify_all();
    // The helpers use `work` until they are all done, even when this share throws.
    runShare(0);
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return pending == 0; });
    job = nullptr;
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void WorkPool::serve(int share) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        runShare(share);
        bool last = false;
        {
            std::lock_guard lock(mutex);
            last = --pending == 0;
        }
        if (last) done.notify_one();
    }
}

}  // namespace roadsim::python
