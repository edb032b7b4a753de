/*
 * Turns the learner's named choices into checked settings and computes a step's reward: the
 * default one plus, for the shaped type, a term made from the potentials before and after the
 * step.
 */
#include "learner_choice.hpp"

#include "common.hpp"
#include "learn/shaped_reward.hpp"

namespace roadsim::python {

LearnerChoice::LearnerChoice(const std::string& observationName, const std::string& rewardName,
                             EgoShape shape, double gamma)
    : observation(observationType(observationName)), reward(rewardType(rewardName)), shape(shape),
      gamma(gamma) {
    checkEgoShape(shape);
    checkGamma(gamma);
}

double LearnerChoice::stepReward(const Episode& episode, bool ticked, double& potential) const {
    const EpisodeOutcome outcome = episode.getOutcome();
    double value = defaultReward(outcome, ticked);
    if (reward == RewardType::Shaped) {
        // `potential` is about to be overwritten with the new state's value, where the next step
        // starts, so the old one is saved.
        const double before = potential;
        potential = episode.potential();
        const bool ended = outcome == EpisodeOutcome::Arrived || outcome == EpisodeOutcome::Crashed;
        value += shapingTerm(gamma, before, potential, ended);
    }
    return value;
}

}  // namespace roadsim::python
