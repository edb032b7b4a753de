/*
 * Scores how near and how slow a car is, and turns two such scores into a step's addition to the
 * reward; a NaN distance passes through settleTerm and becomes 0 only in arrivalPotential.
 */
#include "learn/shaped_reward.hpp"

#include <algorithm>
#include <cmath>

#include "engine/telemetry.hpp"

namespace roadsim {

namespace {

double distance(const Car& car) {
    const Destination destination = car.getDestination();
    const Vector2 l = car.getLocation();
    return std::hypot(l.x - destination.point.x, l.y - destination.point.y);
}

}  // namespace

double settleTerm(const Car& car) {
    const double d = distance(car);
    const double reach = car.getDestination().reach();
    // With a reach of 1, d = 4 gives 0.25; a car at the very centre takes the first branch, so 0
    // is not divided by.
    const double near = d <= reach ? 1.0 : reach / d;
    const CarParameters& p = Telemetry::parameters(car);
    const double top = std::max(p.forwardMaxSpeed, p.reverseMaxSpeed);
    const double speed = std::abs(car.getSpeed());
    const double slowness = top > 0.0 ? 1.0 - std::min(speed / top, 1.0) : (speed == 0.0 ? 1.0 : 0.0);
    return settleWeight * std::max(near, 0.0) * slowness;
}

double arrivalPotential(const Car& car) {
    const double d = distance(car);
    const double phi = approachWeight * approachRange / (d + approachRange) + settleTerm(car);
    return std::isfinite(phi) ? phi : 0.0;
}

double shapingTerm(double gamma, double before, double after, bool ended) {
    // With gamma 0.99, going from 0.5 to 0.6 adds 0.094; ending there instead adds -0.5.
    return gamma * (ended ? 0.0 : after) - before;
}

}  // namespace roadsim
