#pragma once
// The "progress" reward: the sparse reward plus gamma * Phi(s') - Phi(s), as the "shaped" one,
// with a potential whose pull does not fade with the distance and that pays for standing still
// only where standing still arrives.
//
// The "shaped" reward's approach term, R / (d + R), is nearly flat tens of cells away: behind the
// slow vehicle of an overtaking scenario a cell forward or a whole lane change is worth less
// than a tick's cost, while its settle term, falling only as reach / d, pays for standing still
// anywhere; standing still, which risks no crash, is what a learner settled on. Here the approach
// term falls by the same amount for every cell of the way, along the lanes' axes as well as
// across them (|dx| + |dy|, the way a car on axis-aligned lanes drives), out to progressRange;
// and slowness counts only within settleRange cells of the destination's reach, where a car
// has to brake to arrive.
//
//   Phi = progressWeight * (1 - min(|dx| + |dy|, D) / D)                D = progressRange
//       + settleWeight * clamp(1 - (d - reach) / S, 0, 1) * (1 - |speed| / vmax)   S = settleRange
//
// with d the straight-line distance between the centres and vmax the larger top speed. Still a
// difference of potentials with Phi = 0 in the terminal states: over an episode the added terms
// telescope, and the sparse reward's best behaviour stays the best.

#include "world/car.hpp"

namespace roadsim {

inline constexpr double progressWeight = 0.5;
inline constexpr double progressRange = 100.0;  // cells
inline constexpr double settleRange = 5.0;      // cells beyond the destination's reach

// Phi of the car's state, in [0, 1]; 0 for a state it cannot measure (a NaN figure).
double progressPotential(const Car& car);

}  // namespace roadsim
