#pragma once
// What a learner chose for an environment: its observation type and reward with their
// parameters, and the step's reward they give. Env and VectorEnv share it.

#include <string>

#include "common.hpp"
#include "episode.hpp"
#include "learn/ego_observation.hpp"
#include "learn/registry.hpp"
#include "learn/shaped_reward.hpp"

namespace roadsim::python {

struct LearnerChoice {
    ObservationType observation = ObservationType::Raw;
    RewardType reward = RewardType::Sparse;
    EgoShape shape;
    double gamma = 0.99;

    LearnerChoice() = default;
    // A std::invalid_argument (Python's ValueError) names the valid choices.
    LearnerChoice(const std::string& observationName, const std::string& rewardName, EgoShape shape,
                  double gamma);

    // Floats of one "ego" observation.
    int egoFloats() const { return egoSize(shape); }
    // The reward of the step that `episode` just made (`ticked`: whether a tick ran), from a
    // state of potential `potential`, which becomes the new state's.
    double stepReward(const Episode& episode, bool ticked, double& potential) const;
    // The same for a car whose step ended in `outcome`; now() gives its new state's potential.
    template <typename Potential>
    double stepReward(EpisodeOutcome outcome, bool ticked, Potential&& now, double& potential) const {
        double value = defaultReward(outcome, ticked);
        if (reward != RewardType::Sparse) {
            const double before = potential;
            potential = now();
            const bool ended = outcome == EpisodeOutcome::Arrived || outcome == EpisodeOutcome::Crashed;
            value += shapingTerm(gamma, before, potential, ended);
        }
        return value;
    }
};

}  // namespace roadsim::python
