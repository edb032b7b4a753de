#pragma once
// Pulling a number into a range the way the world's rules do: NaN is kept as it is.

namespace roadsim {

// Neither comparison holds for NaN, so it comes back unchanged (std::clamp would leave that
// to chance).
inline double clampKeepingNaN(double value, double lo, double hi) {
    if (hi < value) return hi;
    if (value < lo) return lo;
    return value;
}

}  // namespace roadsim
