#pragma once
// Waiting for a FIFO's reader as a shell's redirection does, but giving up when asked to: an
// output FIFO that nobody reads must not outlast a stop.

#include <functional>
#include <string>

namespace roadsim {

// Returns once the FIFO `file` has a reader (0), when `stop` (asked several times a second)
// says so (EINTR), or with why it cannot be opened for writing (an errno value). Where there
// are no FIFOs, at once with 0.
int waitForFifoReader(const std::string& file, const std::function<bool()>& stop);

}  // namespace roadsim
