#include "learn/ego_observation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "engine/telemetry.hpp"

namespace roadsim {

namespace {

// value / range in [-1, 1]; NaN becomes 0.
float scaled(double value, double range) {
    const double v = value / range;
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -1.0, 1.0));
}

// The unit vector of `v`, or `fallback` when it has none (zero, or not finite).
Vector2 unitOr(Vector2 v, Vector2 fallback) {
    const double l = v.length();
    if (!(l > 0.0) || !std::isfinite(l)) return fallback;
    return {v.x / l, v.y / l};
}

// The car's frame: its heading as x; a heading of length 0 (or NaN) counts as the world's +x.
struct Frame {
    Vector2 origin;
    Vector2 axis;

    Vector2 direction(Vector2 v) const { return {v.x * axis.x + v.y * axis.y, v.y * axis.x - v.x * axis.y}; }
    Vector2 point(Vector2 p) const { return direction({p.x - origin.x, p.y - origin.y}); }
};

// Where t in [0, limit] keeps origin + t * d within [lo, hi] along one axis; false when nowhere.
bool slab(double origin, double d, double lo, double hi, double& tIn, double& tOut) {
    if (d == 0.0) return lo <= origin && origin <= hi;
    double a = (lo - origin) / d;
    double b = (hi - origin) / d;
    if (a > b) std::swap(a, b);
    tIn = std::max(tIn, a);
    tOut = std::min(tOut, b);
    return tIn <= tOut;
}

// Ray i of n in the car's frame. Angles past a half turn are taken as negative, so that ray
// n - i mirrors ray i exactly, and components that are 0 but for rounding are 0, so that the
// rays along the axes run exactly along a lane's edges.
Vector2 rayDirection(int i, int n) {
    const int k = 2 * i <= n ? i : i - n;
    const double angle = 2.0 * std::numbers::pi * k / n;
    const auto exact = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
    return {exact(std::cos(angle)), exact(std::sin(angle))};
}

}  // namespace

int egoSize(const EgoShape& shape) {
    return egoCarFields + egoDestinationFields + shape.vehicles * egoVehicleFields + shape.rays;
}

double freeDistance(std::span<const Lane> lanes, Vector2 from, Vector2 direction, double limit) {
    if (!std::isfinite(from.x) || !std::isfinite(from.y)) return 0.0;
    // Each lane meets the ray in one closed interval of t; the free distance is where the
    // chain of intervals that starts at t = 0 ends.
    thread_local std::vector<std::pair<double, double>> spans;
    spans.clear();
    for (const Lane& lane : lanes) {
        const Vector2 lo = lane.getLocation();
        const Vector2 hi = lane.farCorner();
        double tIn = 0.0;
        double tOut = limit;
        if (slab(from.x, direction.x, lo.x, hi.x, tIn, tOut) &&
            slab(from.y, direction.y, lo.y, hi.y, tIn, tOut)) {
            spans.emplace_back(tIn, tOut);
        }
    }
    std::sort(spans.begin(), spans.end());
    double reach = 0.0;
    bool onRoad = false;
    for (const auto& [tIn, tOut] : spans) {
        if (tIn > reach) break;
        onRoad = true;
        reach = std::max(reach, tOut);
    }
    return onRoad ? reach : 0.0;
}

void observeEgo(const EgoShape& shape, const Road& road, const Car& car,
                std::span<const Vehicle> seen, float* out) {
    const Frame frame{car.getLocation(), unitOr(Telemetry::heading(car), {1.0, 0.0})};

    const double speed = car.getSpeed();
    *out++ = scaled(speed, egoSpeedRange);
    *out++ = speed == 0.0 ? 1.0f : 0.0f;
    const Gear gear = Telemetry::gear(car);
    *out++ = gear == Gear::Forward ? 1.0f : gear == Gear::Reverse ? -1.0f : 0.0f;
    *out++ = scaled(Telemetry::throttle(car), 1.0);
    *out++ = scaled(Telemetry::brake(car), 1.0);
    *out++ = scaled(Telemetry::steering(car), 1.0);

    const Destination destination = car.getDestination();
    const Vector2 target = frame.point(destination.point);
    *out++ = scaled(target.x, egoDestinationRange);
    *out++ = scaled(target.y, egoDestinationRange);
    *out++ = scaled(target.x, egoDestinationNear);
    *out++ = scaled(target.y, egoDestinationNear);
    *out++ = scaled(destination.size, egoSizeRange);

    // Nearest first; among equals the order seen. A NaN distance sorts last.
    thread_local std::vector<std::pair<double, std::size_t>> order;
    order.clear();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Vector2 p = frame.point(seen[i].getLocation());
        const double d2 = p.x * p.x + p.y * p.y;
        order.emplace_back(std::isnan(d2) ? std::numeric_limits<double>::infinity() : d2, i);
    }
    const std::size_t rows = std::min(order.size(), static_cast<std::size_t>(shape.vehicles));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(rows), order.end());
    for (std::size_t r = 0; r < rows; ++r) {
        const Vehicle& vehicle = seen[order[r].second];
        const Vector2 p = frame.point(vehicle.getLocation());
        const Vector2 heading = Telemetry::heading(vehicle);
        const double vehicleSpeed = Telemetry::speed(vehicle);
        const Vector2 velocity = frame.direction({heading.x * vehicleSpeed, heading.y * vehicleSpeed});
        const Vector2 unit = frame.direction(unitOr(heading, {0.0, 0.0}));
        *out++ = 1.0f;
        *out++ = scaled(p.x, egoSightRange);
        *out++ = scaled(p.y, egoSightRange);
        *out++ = scaled(velocity.x, egoSpeedRange);
        *out++ = scaled(velocity.y, egoSpeedRange);
        *out++ = scaled(unit.x, 1.0);
        *out++ = scaled(unit.y, 1.0);
        *out++ = scaled(Telemetry::size(vehicle), egoSizeRange);
    }
    out = std::fill_n(out, (static_cast<std::size_t>(shape.vehicles) - rows) * egoVehicleFields, 0.0f);

    // Only the lanes within the rays' reach.
    thread_local std::vector<Lane> near;
    near.clear();
    for (const Lane& lane : road.getLanes()) {
        const Vector2 lo = lane.getLocation();
        const Vector2 hi = lane.farCorner();
        if (lo.x <= frame.origin.x + egoSightRange && frame.origin.x - egoSightRange <= hi.x &&
            lo.y <= frame.origin.y + egoSightRange && frame.origin.y - egoSightRange <= hi.y) {
            near.push_back(lane);
        }
    }
    // The rays' directions cost more than their walks through the lanes: worked out once.
    thread_local std::vector<Vector2> directions;
    if (directions.size() != static_cast<std::size_t>(shape.rays)) {
        directions.clear();
        for (int i = 0; i < shape.rays; ++i) directions.push_back(rayDirection(i, shape.rays));
    }
    for (const Vector2 local : directions) {
        // Back from the car's frame into the world's.
        const Vector2 world{local.x * frame.axis.x - local.y * frame.axis.y,
                            local.x * frame.axis.y + local.y * frame.axis.x};
        *out++ = scaled(freeDistance(near, frame.origin, world, egoSightRange), egoSightRange);
    }
}

}  // namespace roadsim
