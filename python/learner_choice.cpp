/*
 * Turns a learner's names and numbers into checked settings, and takes a step's reward from its
 * Episode.
 */
#include "learner_choice.hpp"

#include "common.hpp"

namespace roadsim::python {

LearnerChoice::LearnerChoice(const std::string& observationName, const std::string& rewardName,
                             EgoShape shape, double gamma)
    : observation(observationType(observationName)), reward(rewardType(rewardName)), shape(shape),
      gamma(gamma) {
    checkEgoShape(shape);
    checkGamma(gamma);
}

// The potential goes in as a callable, so a sparse reward never computes it.
double LearnerChoice::stepReward(const Episode& episode, bool ticked, double& potential) const {
    return stepReward(episode.getOutcome(), ticked, [this, &episode] { return episode.potential(reward); }, potential);
}

}  // namespace roadsim::python
