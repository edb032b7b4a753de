// A thread the system refuses to start: each pool throws std::system_error naming it, having
// joined the threads it started, so that the process goes on and can start threads again.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>

#include "pool/run_in_order.hpp"
#include "pool/step_queue.hpp"
#include "pool/work_pool.hpp"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROADSIM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROADSIM_SANITIZED 1
#endif
#endif

namespace roadsim {
namespace {

#if !defined(_WIN32) && !defined(ROADSIM_SANITIZED)
// Whether `start` throws the pool's std::system_error; a note on standard error if not.
bool refused(const char* what, const std::function<void()>& start) {
    try {
        start();
    } catch (const std::system_error& error) {
        if (std::strstr(error.what(), "cannot start thread") != nullptr) return true;
        std::fprintf(stderr, "%s: %s\n", what, error.what());
        return false;
    }
    std::fprintf(stderr, "%s: started\n", what);
    return false;
}
#endif

TEST(ThreadStart, ARefusedThreadIsThrownAndTheStartedOnesAreJoined) {
#if defined(_WIN32) || defined(ROADSIM_SANITIZED)
    GTEST_SKIP() << "an address-space limit needs POSIX and no sanitizer's reserved memory";
#else
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for a few dozen thread stacks beyond what the process maps now.
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                             (256u << 20);
        const rlimit bound{limit, limit};
        if (pages == 0 || setrlimit(RLIMIT_AS, &bound) != 0) _exit(2);
        constexpr int many = 100000;
        std::atomic<int> emitted{0};
        bool ok = refused("WorkPool", [] { WorkPool pool(many); });
        ok = refused("StepQueue", [] { StepQueue queue(many, 1, 2, [](int) {}, [](int, int) {}); }) && ok;
        ok = refused("runInOrder",
                     [&] { runInOrder(many, many, [](std::size_t) {}, [&](std::size_t) { ++emitted; }); }) &&
             ok;
        if (emitted != 0) {
            std::fprintf(stderr, "runInOrder emitted %d\n", emitted.load());
            ok = false;
        }
        // Had a refusal left threads running, their stacks would still fill the address space.
        for (int again = 0; again < 20; ++again) {
            std::atomic<int> items{0};
            WorkPool pool(8);
            pool.run(64, [&](int begin, int end) { items += end - begin; });
            if (items != 64) ok = false;
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the limit could not be set; 1: see standard error";
#endif
}

}  // namespace
}  // namespace roadsim
