#pragma once
// The registry of what a learner can choose: observation types and rewards by name, and the
// checks on their parameters. A bad choice throws std::invalid_argument naming the valid ones.

#include <string_view>

#include "learn/ego_observation.hpp"
#include "world/car.hpp"

namespace roadsim {

// "raw": the engine's own figures (python/ writes them); "ego": observeEgo.
enum class ObservationType { Raw, Ego };
// "sparse": +1 arrival, -1 crash, a small cost a tick; "shaped": sparse plus shapingTerm of
// arrivalPotential; "progress": the same of progressPotential.
enum class RewardType { Sparse, Shaped, Progress };

ObservationType observationType(std::string_view name);
RewardType rewardType(std::string_view name);

// The potential whose differences `type` adds: progressPotential for "progress",
// arrivalPotential otherwise (what a sparse environment shows as its potential).
double potentialOf(RewardType type, const Car& car);

inline constexpr int maxEgoVehicles = 100;  // as many as a scenario holds
inline constexpr int maxEgoRays = 360;

// Vehicles from 1 to maxEgoVehicles, rays from 1 to maxEgoRays.
void checkEgoShape(const EgoShape& shape);
// The learner's discount, in (0, 1].
void checkGamma(double gamma);

}  // namespace roadsim
