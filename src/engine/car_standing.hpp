#pragma once
// Where a driven car stands in a world of several: still driving, or ended and what it became
// for the others.

#include <cstdint>

namespace roadsim {

enum class CarStanding : std::uint8_t {
    // Moves with its controls; the others see it and can touch it.
    Driving,
    // Crashed: it stays where the crash left it, at rest, seen and touched like a parked vehicle.
    Obstacle,
    // Arrived: it has left the road; no one sees or touches it any more.
    Gone,
};

}  // namespace roadsim
