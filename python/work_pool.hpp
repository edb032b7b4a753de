#pragma once
// A fixed set of threads that share out one batch of independent items at a time; the calling
// thread takes a share too.

#include <condition_variable>
#include <cstdint>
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
    // `work` must not throw.
    void run(int items, const std::function<void(int, int)>& work);

private:
    void serve(int share);
    void runShare(int share);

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
};

}  // namespace roadsim::python
