/*
 * Turns the names and numbers of a learner's configuration into checked values, and picks the
 * potential that goes with a reward. Names are compared exactly, so a different case or an empty
 * name throws. The checks return nothing: the caller goes on with its own value once they come
 * back.
 */
#include "learn/registry.hpp"

#include <sstream>
#include <stdexcept>
#include <string>

#include "learn/progress_reward.hpp"
#include "learn/shaped_reward.hpp"

namespace roadsim {

ObservationType observationType(std::string_view name) {
    if (name == "raw") return ObservationType::Raw;
    if (name == "ego") return ObservationType::Ego;
    throw std::invalid_argument("observation_type must be \"raw\" or \"ego\", not \"" +
                                std::string(name) + "\"");
}

RewardType rewardType(std::string_view name) {
    if (name == "sparse") return RewardType::Sparse;
    if (name == "shaped") return RewardType::Shaped;
    if (name == "progress") return RewardType::Progress;
    throw std::invalid_argument("reward must be \"sparse\", \"shaped\", \"progress\" or a callable, not \"" +
                                std::string(name) + "\"");
}

double potentialOf(RewardType type, const Car& car) {
    return type == RewardType::Progress ? progressPotential(car) : arrivalPotential(car);
}

// observeEgo converts both counts to std::size_t, where a negative one would become huge, so a
// shape has to pass here first. At both limits egoSize is 6 + 5 + 800 + 360 = 1171.
void checkEgoShape(const EgoShape& shape) {
    if (shape.vehicles < 1 || shape.vehicles > maxEgoVehicles) {
        throw std::invalid_argument("ego_vehicles must be from 1 to " + std::to_string(maxEgoVehicles) +
                                    ", not " + std::to_string(shape.vehicles));
    }
    if (shape.rays < 1 || shape.rays > maxEgoRays) {
        throw std::invalid_argument("ego_rays must be from 1 to " + std::to_string(maxEgoRays) +
                                    ", not " + std::to_string(shape.rays));
    }
}

void checkGamma(double gamma) {
    // Written so that NaN fails too.
    if (!(gamma > 0.0 && gamma <= 1.0)) {
        // A stream keeps tiny values visible: -1e-9 is shown as -1e-09, where std::to_string would
        // give -0.000000.
        std::ostringstream message;
        message << "gamma must lie in (0, 1], not " << gamma;
        throw std::invalid_argument(message.str());
    }
}

}  // namespace roadsim
