#pragma once
// The "ego" observation: the world as the car sees it, in its own frame, every figure in [-1, 1].
//
// x runs along the car's heading, y to the side that a positive steering turns towards. Every
// range is fixed, the same in every scenario, so that a number means the same distance or speed
// wherever a learner meets it. A figure beyond its range is clipped to it; a NaN in the world
// (which the reader may keep) is written as 0.
//
// Layout, egoSize(shape) floats:
//   car, 6:          speed / speedRange (negative in reverse); 1 when the speed is exactly 0 (as
//                    arrival needs), else 0; gear (-1 reverse, 0 neutral, 1 forward); throttle,
//                    brake and steering as the car holds them
//   destination, 5:  its centre / destinationRange (x, y); the same / destinationNear, which
//                    resolves the last cells; its size / sizeRange
//   vehicles, shape.vehicles rows of 8, nearest first (ties in the order seen), absent rows 0:
//                    1 (present); centre / sightRange (x, y); velocity / speedRange (x, y);
//                    unit heading (x, y; 0 for a vehicle without one); size / sizeRange
//   rays, shape.rays: the free distance from the car's centre to the edge of the road (the union
//                    of the lanes' rectangles, edges included) / sightRange, 0 when the car is
//                    off the road; ray i points 2*pi*i/rays from the heading, towards +y first

#include <span>

#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

struct EgoShape {
    int vehicles = 8;  // K nearest vehicles
    int rays = 16;     // N rays
};

// Cells and cells per tick; the families' cars see 30 cells and drive at most 1.2 a tick.
inline constexpr double egoSightRange = 30.0;
inline constexpr double egoSpeedRange = 2.0;
inline constexpr double egoDestinationRange = 100.0;
inline constexpr double egoDestinationNear = 5.0;
inline constexpr double egoSizeRange = 10.0;

inline constexpr int egoCarFields = 6;
inline constexpr int egoDestinationFields = 5;
inline constexpr int egoVehicleFields = 8;

// Floats that observeEgo writes.
int egoSize(const EgoShape& shape);

// Writes egoSize(shape) floats to `out`. `seen` holds the vehicles the car sees, in any order.
void observeEgo(const EgoShape& shape, const Road& road, const Car& car,
                std::span<const Vehicle> seen, float* out);

// The free distance from `from` along the unit vector `direction` before leaving the union of
// the lanes, at most `limit`; 0 from a point on no lane.
double freeDistance(std::span<const Lane> lanes, Vector2 from, Vector2 direction, double limit);

}  // namespace roadsim
