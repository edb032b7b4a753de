/*
 * Turns one tick's input into control settings on the state's car, then reports whether the run
 * continues. Manual mode maps a key to gear, throttle, brake or steering and remembers the chosen
 * direction between ticks; the other mode looks only at tick, position and destination. The stop
 * test comes last, so controls are set even on the tick that ends the run.
 */
#include "drive/driver.hpp"

#include "world/car.hpp"
#include "world/destination.hpp"

namespace roadsim {

// NaN fails the comparison and also becomes 0.5; exactly 1 is kept.
Driver::Driver(RunMode mode, double controlStep)
    : mode(mode), controlStep(0 < controlStep && controlStep <= 1 ? controlStep : 0.5) {}

bool Driver::drive(State& state, char key) {
    if (mode == RunMode::Manual) {
        driveByKey(state.getCar(), key);
    } else {
        autoDrive(state);
    }
    return goesOn(state);
}

void Driver::driveByKey(Car& car, char key) {
    car.setSteering(0);
    car.setGear(Gear::Neutral);
    car.setBrake(0);
    switch (key) {
        case 'W':
        case 'w':
            // Gear engages only when the direction changes: a second W in a row leaves the neutral
            // set above, until E engages it again.
            if (driveDirection != 1) car.setGear(Gear::Forward);
            driveDirection = 1;
            break;
        case 'S':
        case 's':
            if (driveDirection != -1) car.setGear(Gear::Reverse);
            driveDirection = -1;
            break;
        case 'E':
        case 'e':
            // With no direction chosen yet, the gear stays neutral although the throttle is set.
            if (driveDirection == 1) {
                car.setGear(Gear::Forward);
            } else if (driveDirection == -1) {
                car.setGear(Gear::Reverse);
            }
            car.setThrottle(controlStep);
            break;
        case 'Q':
        case 'q':
            car.setBrake(controlStep);
            break;
        case 'A':
        case 'a':
            car.setSteering(-controlStep);
            break;
        case 'D':
        case 'd':
            car.setSteering(controlStep);
            break;
        default:
            break;
    }
}

void Driver::autoDrive(State& state) {
    Car& car = state.getCar();
    const Destination destination = car.getDestination();
    if (state.getTick() == 0) {
        // The direction is chosen once, from the x coordinates alone.
        if (car.getLocation().x > destination.point.x) {
            car.setGear(Gear::Reverse);
            car.setThrottle(0.05);
        } else {
            // Equal x coordinates also come here.
            car.setGear(Gear::Forward);
            car.setThrottle(0.01);
        }
    } else if (car.getLocation().isWithin(destination.point, destination.size)) {
        car.setGear(Gear::Neutral);
        car.setBrake(1);
    }
}

bool Driver::goesOn(const State& state) { return !(state.isCrashed() || state.isArrived()); }

}  // namespace roadsim
