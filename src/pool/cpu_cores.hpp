#pragma once
// The cores this process may run on, and a thread's pin to one of them: the system's one call
// for each, behind a function of the standard's types.

#include <vector>

namespace roadsim {

// The numbers of the cores the system lets this process run on (a `taskset` or a container
// narrows them; on Linux, the calling thread's, which the threads it starts inherit),
// ascending; never empty. Where the system cannot tell, 0 to the hardware's count less one.
std::vector<int> usableCores();

// Pins the calling thread to core `core`; whether the system did.
bool pinThisThread(int core);

// The cores of `count` threads numbered from `first`, as EnvPool's thread_affinity_offset puts
// them: thread k on the core (offset + k) modulo their count among usableCores(). None when
// `offset` is below 0: the threads run on any core the process may use.
std::vector<int> coresFromOffset(int offset, int first, int count);

}  // namespace roadsim
