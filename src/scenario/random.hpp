#pragma once
// The scenario families' random numbers: splitmix64 and integer draws from it, the same
// sequence on every platform and standard library.

#include <cstdint>
#include <limits>

namespace roadsim {

class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }

    // Uniform in [lo, hi], both included; lo when hi < lo. Draws above the largest whole
    // multiple of the span are drawn again, so that no value is favoured.
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        if (hi <= lo) return lo;
        const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t limit = max - (max % span + 1) % span;
        std::uint64_t draw = next();
        while (draw > limit) draw = next();
        return lo + static_cast<std::int64_t>(draw % span);
    }

    // True with probability p, to a millionth.
    bool chance(double p) { return between(0, 999999) < static_cast<std::int64_t>(p * 1e6); }

private:
    std::uint64_t state;
};

}  // namespace roadsim
