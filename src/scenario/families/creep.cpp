#include "scenario/families/families.hpp"

#include "scenario/sketch.hpp"

namespace roadsim {

namespace {

using namespace sketch;

// A short drive to a destination of the smallest size, between two parked vehicles, with
// traffic passing the other way in the lane above.
Processor generate(std::uint64_t seed, const std::vector<double>& v) {
    const auto distance = static_cast<std::int64_t>(v[0]) * 10;
    const std::int64_t clearance = toTenths(v[1]);
    const double density = v[2];
    Sketch s(seed);
    const std::int64_t y = s.random.between(70, 170);
    // From the lane's start: the parked vehicle behind, the car, the way to the destination,
    // the vehicle ahead, a little road beyond it.
    const std::size_t behind = parkedKind(s.random);
    const std::size_t ahead = parkedKind(s.random);
    const std::int64_t behindGap = s.random.between(5, 15);
    const std::int64_t carFromStart = bodySizes[behind] + behindGap + 10;
    const std::int64_t aheadFromStart = carFromStart + distance + 10 + clearance + bodySizes[ahead] / 2;
    const std::int64_t length = aheadFromStart + bodySizes[ahead] / 2 + s.random.between(0, 30);
    const std::int64_t x0 = s.random.between(roadLeft, roadRight - length);
    s.lane(x0, y, length, 50);
    s.lane(x0, y - 50, length, 50);
    const std::int64_t carX = x0 + carFromStart;
    s.car(carX, y + 25, carX + distance, y + 25, 10, careful);
    s.vehicle(behind, x0 + bodySizes[behind] / 2, y + 25, 1, 0);
    s.vehicle(ahead, x0 + aheadFromStart, y + 25, 1, 0);
    const std::int64_t n = count(s.random, density * static_cast<double>(length) / 100.0);
    for (std::int64_t i = 0; i < n; ++i) {
        s.vehicle(s.random.between(x0, x0 + length), y - 25, -1, s.random.between(2, 5));
    }
    return s.finish(static_cast<std::int32_t>(200 + distance * 3));
}

}  // namespace

Family creepFamily() {
    return {"creep",
            "a short creep to a destination of the smallest size between two parked vehicles",
            {{"distance", 10, 4, 30, true, "cells from the car to the destination"},
             {"clearance", 1.5, 0.5, 5, false,
              "cells between the car on its destination and the vehicle ahead"},
             {"density", 0.2, 0, 1, false, "passing vehicles per 10 cells of the lane beside"}},
            generate};
}

}  // namespace roadsim
