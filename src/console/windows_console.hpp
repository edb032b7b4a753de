#pragma once
// What the Windows console offers beyond the Console, for measurements.

#include <cstdint>

namespace roadsim {

// Console API calls made so far in this process to draw on a console without VT: cursor moves,
// colour changes, text writes, and the window's size asked once a frame.
std::uint64_t windowsConsoleCalls();

}  // namespace roadsim
