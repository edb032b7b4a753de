/*
 * Checks that the registry maps setting names to enum values and refuses bad settings with an
 * exact message. Both tests pass calls through one helper that turns a thrown refusal into text,
 * so accepted and refused input are compared alike, and rewording a message breaks them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "learn/registry.hpp"

namespace roadsim {
namespace {

// The message of the std::invalid_argument that `f` throws; empty when it throws none.
template <typename F>
std::string refusal(F f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        // Other exception types are not caught here, so they fail the test instead of passing as a
        // refusal.
        return e.what();
    }
    return "";
}

TEST(RegistryTest, NamesChooseAndBadChoicesNameTheValidOnes) {
    EXPECT_EQ(observationType("raw"), ObservationType::Raw);
    EXPECT_EQ(observationType("ego"), ObservationType::Ego);
    EXPECT_EQ(rewardType("sparse"), RewardType::Sparse);
    EXPECT_EQ(rewardType("shaped"), RewardType::Shaped);
    EXPECT_EQ(rewardType("progress"), RewardType::Progress);
    // Names are case-sensitive: "ego" is accepted above, "Ego" is not.
    EXPECT_EQ(refusal([] { observationType("Ego"); }),
              "observation_type must be \"raw\" or \"ego\", not \"Ego\"");
    EXPECT_EQ(refusal([] { rewardType(""); }),
              "reward must be \"sparse\", \"shaped\", \"progress\" or a callable, not \"\"");
}

TEST(RegistryTest, EgoShapeAndGammaLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        EgoShape shape;
        double gamma;
        std::string message;
    };
    // Values on and just past each limit. NaN compares false with everything, so a check for gamma
    // <= 0 or gamma > 1 would let it through.
    const Case cases[] = {
        {{1, 1}, 1.0, ""},
        {{100, 360}, 1e-9, ""},
        {{0, 16}, 0.99, "ego_vehicles must be from 1 to 100, not 0"},
        {{101, 16}, 0.99, "ego_vehicles must be from 1 to 100, not 101"},
        {{8, 0}, 0.99, "ego_rays must be from 1 to 360, not 0"},
        {{8, 361}, 0.99, "ego_rays must be from 1 to 360, not 361"},
        {{8, 16}, 0.0, "gamma must lie in (0, 1], not 0"},
        {{8, 16}, 1.5, "gamma must lie in (0, 1], not 1.5"},
        {{8, 16}, nan, "gamma must lie in (0, 1], not nan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal([&] {
                      // A throw here skips checkGamma, so each row holds at most one bad value.
                      checkEgoShape(c.shape);
                      checkGamma(c.gamma);
                  }),
                  c.message);
    }
}

}  // namespace
}  // namespace roadsim
