#include "scenario/families/families.hpp"

#include "scenario/sketch.hpp"

namespace roadsim {

namespace {

using namespace sketch;

// A road across the screen and a road down it; one stream of cars drives east along the first,
// the other south along the second, and both reach the crossing at about the same time.
Processor generate(std::uint64_t seed, const std::vector<double>& v) {
    const auto cars = static_cast<std::int64_t>(v[0]);
    const double density = v[1];
    Sketch s(seed);
    const std::int64_t length = 740;
    const std::int64_t roadY = 90;   // the east road: y from 9 to 13
    const std::int64_t crossX = s.random.between(300, 500);
    s.lane(roadLeft, roadY, length, 40);
    s.lane(crossX - 20, 20, 40, 200);  // the south road: x within 2 of crossX, y from 2 to 22
    const std::int64_t east = (cars + 1) / 2;
    const std::int64_t lead = s.random.between(60, 120);  // the first east car's way to the crossing
    for (std::int64_t k = 0; k < cars; ++k) {
        const std::int64_t goalSize = s.random.between(20, 30);
        if (k < east) {
            // East cars one behind the other, 3.5 cells apart.
            s.car(crossX - lead - 35 * k, roadY + 20, roadLeft + length - 30, roadY + 20, goalSize, everyday);
        } else {
            // South cars above the crossing, 3.5 cells apart, the first nearest to it.
            s.car(crossX, 65 - 35 * (k - east), crossX, 200, goalSize, everyday, {0.0, 1.0});
        }
    }
    // Slow traffic on the east road beyond the crossing, clear of the cars' start.
    const std::int64_t n = count(s.random, density * 4.0);
    for (std::int64_t i = 0; i < n; ++i) {
        s.vehicle(s.random.between(crossX + 40, roadLeft + length - 10), roadY + 20, 1, s.random.between(1, 3));
    }
    return s.finish(600);
}

}  // namespace

Family crossingFamily() {
    return {"crossing",
            "two roads crossing: a stream of cars east along one, a stream south down the other",
            {{"cars", 2, 2, 4, true, "driven cars, half in each stream (the east one takes the odd one)"},
             {"density", 0.25, 0, 1, false, "slow vehicles beyond the crossing, four at most"}},
            generate};
}

}  // namespace roadsim
