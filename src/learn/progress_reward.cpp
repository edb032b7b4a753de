/*
 * Turns one reading of the car into a bounded score and keeps no state, so that two readings can
 * be subtracted.
 */
#include "learn/progress_reward.hpp"

#include <algorithm>
#include <cmath>

#include "engine/telemetry.hpp"
#include "learn/shaped_reward.hpp"

namespace roadsim {

double progressPotential(const Car& car) {
    const Destination destination = car.getDestination();
    const Vector2 l = car.getLocation();
    const double dx = destination.point.x - l.x;
    const double dy = destination.point.y - l.y;
    const double way = std::abs(dx) + std::abs(dy);
    // Above 1 inside the reach, hence the clamp: with a reach of 1, a distance of 3.5 gives 1 -
    // 2.5 / 5 = 0.5.
    const double nearby = std::clamp(1.0 - (std::hypot(dx, dy) - destination.reach()) / settleRange, 0.0, 1.0);
    const CarParameters& p = Telemetry::parameters(car);
    const double top = std::max(p.forwardMaxSpeed, p.reverseMaxSpeed);
    const double speed = std::abs(car.getSpeed());
    // A car without a top speed counts as slow only when it stands exactly still.
    const double slowness = top > 0.0 ? 1.0 - std::min(speed / top, 1.0) : (speed == 0.0 ? 1.0 : 0.0);
    const double phi = progressWeight * (1.0 - std::min(way, progressRange) / progressRange) +
                       settleWeight * nearby * slowness;
    return std::isfinite(phi) ? phi : 0.0;
}

}  // namespace roadsim
