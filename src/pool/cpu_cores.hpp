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

}  // namespace roadsim
