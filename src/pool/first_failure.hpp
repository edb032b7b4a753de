#pragma once
// The first exception that any thread of a pool threw, kept until the caller takes it.

#include <exception>
#include <mutex>
#include <utility>

namespace roadsim {

class FirstFailure {
public:
    void capture(std::exception_ptr thrown) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::move(thrown);
    }
    // The failure captured since the last take, once.
    std::exception_ptr take() {
        const std::lock_guard lock(mutex);
        return std::exchange(failure, nullptr);
    }
    void rethrow() {
        if (std::exception_ptr thrown = take()) std::rethrow_exception(thrown);
    }

private:
    std::mutex mutex;
    std::exception_ptr failure;
};

}  // namespace roadsim
