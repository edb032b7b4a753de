#pragma once
// Who drives the car: the built-in driver or the keyboard.

#include <cstdint>

namespace roadsim {

enum class RunMode : std::int32_t { Automatic = 0, Manual = 1 };

}  // namespace roadsim
