#include "scenario/families/families.hpp"

#include "scenario/sketch.hpp"

#include <algorithm>

namespace roadsim {

namespace {

using namespace sketch;

// Several lanes all driven +x; something slow ahead in the car's lane and the destination in
// another lane, across the traffic of the others.
Processor generate(std::uint64_t seed, const std::vector<double>& v) {
    const auto lanes = static_cast<std::int64_t>(v[0]);
    const auto length = static_cast<std::int64_t>(v[1]) * 10;
    const double density = v[2];
    const auto cars = std::min(static_cast<std::int64_t>(v[3]), lanes);
    Sketch s(seed);
    const auto centre = [](std::int64_t lane) { return 50 + 40 * lane; };
    for (std::int64_t i = 0; i < lanes; ++i) s.lane(roadLeft, 30 + 40 * i, length, 40);
    const std::int64_t own = s.random.between(0, lanes - 1);
    std::int64_t target = s.random.between(0, lanes - 2);
    if (target >= own) ++target;
    const std::int64_t carX = 30;
    const std::int64_t end = roadLeft + length;
    s.car(carX, centre(own), end - 30, centre(target), s.random.between(20, 30), everyday);
    s.vehicle(std::size_t(2) + static_cast<std::size_t>(s.random.between(0, 2)),
              s.random.between(std::min(carX + 120, end - 40), std::min(carX + 250, end - 40)),
              centre(own), 1, s.random.between(0, 2));
    const std::int64_t n = count(s.random, density * static_cast<double>(length * (lanes - 1)) / 100.0);
    for (std::int64_t i = 0; i < n; ++i) {
        std::int64_t lane = s.random.between(0, lanes - 2);
        if (lane >= own) ++lane;
        s.vehicle(s.random.between(roadLeft, end - 10), centre(lane), 1, s.random.between(2, 6));
    }
    // More cars beside the first, one a lane, each bound for a lane other than its own: their
    // ways cross. Drawn last, so that one car draws what it always drew.
    for (std::int64_t k = 1; k < cars; ++k) {
        const std::int64_t lane = (own + k) % lanes;
        std::int64_t goal = s.random.between(0, lanes - 2);
        if (goal >= lane) ++goal;
        s.car(carX, centre(lane), end - 30, centre(goal), s.random.between(20, 30), everyday);
    }
    return s.finish(static_cast<std::int32_t>(length * 8 / 10 + 150));
}

}  // namespace

Family overtakeFamily() {
    return {"overtake",
            "lanes all driven one way; something slow ahead, the destination in another lane",
            {{"lanes", 3, 2, 4, true, "number of lanes"},
             {"length", 70, 30, 76, true, "road length in cells"},
             {"density", 0.3, 0, 1, false, "vehicles per 10 cells of each other lane"},
             {"cars", 1, 1, 4, true, "driven cars, one a lane side by side (no more than the lanes)"}},
            generate};
}

}  // namespace roadsim
