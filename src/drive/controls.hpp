#pragma once
// A tick's controls given as numbers rather than keys, as a learner's continuous action gives
// them: every front end that takes such an action sets the car by this one rule.

#include "world/car.hpp"

namespace roadsim {

// The throttle's sign chooses forward (> 0) or reverse (< 0); 0 is neutral.
struct Controls {
    double throttle = 0;
    double brake = 0;
    double steering = 0;
};

// Sets the car's gear, pedals and steering as `controls` give them.
void setControls(Car& car, const Controls& controls);

}  // namespace roadsim
