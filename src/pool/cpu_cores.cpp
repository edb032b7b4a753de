/*
 * Asks the system which cores are open to the process, pins threads to them and deals them out to
 * numbered threads. coresFromOffset indexes the list from usableCores rather than raw core
 * numbers, so its picks stay within the allowed set.
 */
#include "pool/cpu_cores.hpp"

#include <algorithm>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace roadsim {

std::vector<int> usableCores() {
    std::vector<int> cores;
#if defined(_WIN32)
    // One processor group: the 64 cores that a process is given unless it asks for more.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        for (int core = 0; core < static_cast<int>(8 * sizeof process); ++core) {
            if ((process >> core) & 1) cores.push_back(core);
        }
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &set)) cores.push_back(core);
        }
    }
#endif
    // Also reached when the system's call fails. hardware_concurrency may return 0, so at least
    // core 0 is listed, which coresFromOffset needs for its modulo.
    if (cores.empty()) {
        const int count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int core = 0; core < count; ++core) cores.push_back(core);
    }
    return cores;
}

bool pinThisThread(int core) {
    if (core < 0) return false;
#if defined(_WIN32)
    // Shifting by the mask's full width or more would be undefined.
    if (core >= static_cast<int>(8 * sizeof(DWORD_PTR))) return false;
    return SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << core) != 0;
#elif defined(__linux__)
    // CPU_SET has room only for cores below CPU_SETSIZE.
    if (core >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
#else
    return false;
#endif
}

std::vector<int> coresFromOffset(int offset, int first, int count) {
    std::vector<int> cores;
    if (offset < 0 || count <= 0) return cores;
    const std::vector<int> usable = usableCores();
    for (int k = first; k < first + count; ++k) {
        // Widened before adding, so that a large offset cannot overflow int. With usable cores 2,
        // 3 and 6 and offset 2, threads 0, 1 and 2 get 6, 2 and 3.
        const std::size_t at = static_cast<std::size_t>(offset) + static_cast<std::size_t>(k);
        cores.push_back(usable[at % usable.size()]);
    }
    return cores;
}

}  // namespace roadsim
