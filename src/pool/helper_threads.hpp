#pragma once
// The threads of a pool, with the pool's one stop: whether they are started at once or fail to
// be, they are stopped and joined before anything they use is gone.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace roadsim {

class HelperThreads {
public:
    HelperThreads() = default;
    // Joins them, as stop() does.
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // Starts `count` threads, thread k running body(k). `wake` wakes any of them that sleeps,
    // once stopping() holds. With `cores` (one a thread), thread k is pinned to cores[k] first;
    // a pin the system refuses leaves it free. A thread that the system cannot start
    // (std::thread's std::system_error) stops and joins those already started, and is thrown
    // as a std::system_error naming how many were asked for.
    void start(int count, const std::function<void(int)>& body, std::function<void()> wake,
               const std::vector<int>& cores = {});
    // Whether the threads are to finish: they look at it whenever they wake.
    bool stopping() const { return stop_.load(std::memory_order_acquire); }
    // Asks the threads to finish, wakes them and joins them; once only.
    void stop();
    int size() const { return static_cast<int>(threads.size()); }

private:
    std::atomic<bool> stop_{false};
    std::function<void()> wake;
    std::vector<std::thread> threads;
};

}  // namespace roadsim
