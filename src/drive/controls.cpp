#include "drive/controls.hpp"

#include <cmath>

#include "world/gear.hpp"

namespace roadsim {

void setControls(Car& car, const Controls& controls) {
    if (controls.throttle > 0) {
        car.setGear(Gear::Forward);
    } else if (controls.throttle < 0) {
        car.setGear(Gear::Reverse);
    } else {
        car.setGear(Gear::Neutral);
    }
    car.setThrottle(std::abs(controls.throttle));
    car.setBrake(controls.brake);
    car.setSteering(controls.steering);
}

}  // namespace roadsim
