#pragma once
// What the pool's tests read of a thread's pin.

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace roadsim {

// The cores the calling thread may run on.
inline std::vector<int> coresOfThisThread() {
    std::vector<int> cores;
#if defined(_WIN32)
    // The one way to read a thread's mask is to set one: the process's, then the old one back.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    const DWORD_PTR mask = SetThreadAffinityMask(GetCurrentThread(), process);
    SetThreadAffinityMask(GetCurrentThread(), mask);
    for (int core = 0; core < static_cast<int>(8 * sizeof mask); ++core) {
        if ((mask >> core) & 1) cores.push_back(core);
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &set)) cores.push_back(core);
    }
#endif
    return cores;
}

}  // namespace roadsim
