#pragma once
// A fixed set of threads that share out one batch of independent items at a time; the calling
// thread takes a share too.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace roadsim::python {

class WorkPool {
public:
    // `threads` counts the caller: 1 runs everything on the caller.
    explicit WorkPool(int threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Calls work(begin, end) on contiguous shares of [0, items) and returns when all are done.
    // When a share throws, the first exception is thrown here once every share has finished.
    // One batch at a time: the caller keeps other threads out.
    void run(int items, const std::function<void(int, int)>& work);

private:
    void serve(int share);
    // Runs one share; an exception is kept for run() to throw.
    void runShare(int share) noexcept;

    int threads;
    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    const std::function<void(int, int)>* job = nullptr;
    int items = 0;
    std::uint64_t generation = 0;
    int pending = 0;
    bool stopping = false;
    std::exception_ptr failure;
};

}  // namespace roadsim::python
