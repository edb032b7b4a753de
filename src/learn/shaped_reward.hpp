#pragma once
// The "shaped" reward: the sparse reward plus gamma * Phi(s') - Phi(s), where the potential Phi
// grows as the car gets close to its destination and slow there, as arrival needs.
//
// Shaping by a potential's difference leaves the best behaviour as it is: over an episode the
// added terms telescope to gamma^T * Phi(s_T) - Phi(s_0), the potentials at the ends. An episode
// that ends by arriving or crashing ends in a terminal state whose potential is 0, so that no
// way of ending gains from the shaping. Phi lies in [0, 1] and is near 1 on arrival: about what
// the sparse arrival reward (1) is worth there, so that a learner's value estimate starts near.
//
//   Phi = approachWeight * R / (d + R)                      R = approachRange, d the distance
//       + settleWeight * near(d) * (1 - |speed| / vmax)     near = 1 within reach, reach / d beyond
//
// The approach term pulls from afar (its slope never vanishes within a scenario of a few hundred
// cells); the settle term pays for slowing down only where stopping counts, within a few reaches.

#include "world/car.hpp"

namespace roadsim {

inline constexpr double approachWeight = 0.5;
inline constexpr double settleWeight = 0.5;
inline constexpr double approachRange = 10.0;  // cells

// Phi of the car's state, in [0, 1]; 0 for a state it cannot measure (a NaN figure).
double arrivalPotential(const Car& car);
// The settle term, settleWeight * near(d) * (1 - |speed| / vmax); the "progress" reward shares it.
double settleTerm(const Car& car);

// What the shaped reward adds to the sparse one for a step from a state of potential `before`
// to one of potential `after`; `ended` when the step arrived or crashed (a terminal state). A
// step cut short by the time limit is not terminal: its state keeps its potential.
double shapingTerm(double gamma, double before, double after, bool ended);

}  // namespace roadsim
