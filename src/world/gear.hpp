#pragma once
// The drive selector. Any value other than Forward and Reverse drives as Neutral.

#include <cstdint>

namespace roadsim {

enum class Gear : std::int32_t { Neutral = 0, Forward = 1, Reverse = 2 };

}  // namespace roadsim
