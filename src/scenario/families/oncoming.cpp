#include "scenario/families/families.hpp"

#include "scenario/sketch.hpp"

namespace roadsim {

namespace {

using namespace sketch;

// Two lanes; the car drives +x in the lower one, traffic comes the other way in the upper one,
// straying towards the car's lane by up to `drift` of half a lane.
Processor generate(std::uint64_t seed, const std::vector<double>& v) {
    const auto length = static_cast<std::int64_t>(v[0]) * 10;
    const double density = v[1];
    const double drift = v[2];
    Sketch s(seed);
    s.lane(roadLeft, 40, length, 50);
    s.lane(roadLeft, 90, length, 50);
    const std::int64_t carX = 30;
    s.car(carX, 115, roadLeft + length - 30, 115, s.random.between(20, 30), everyday);
    const std::int64_t n = count(s.random, density * static_cast<double>(length) / 100.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t x = s.random.between(carX + 80, roadLeft + length - 10);
        const std::int64_t y = 65 + s.random.between(0, toTenths(drift * 2.5));
        s.vehicle(x, y, -1, s.random.between(2, 8));
    }
    return s.finish(static_cast<std::int32_t>(length * 6 / 10 + 100));
}

}  // namespace

Family oncomingFamily() {
    return {"oncoming",
            "a straight two-lane road: the car's lane, and traffic coming the other way beside it",
            {{"length", 70, 20, 76, true, "road length in cells"},
             {"density", 0.4, 0, 1, false, "oncoming vehicles per 10 cells of road"},
             {"drift", 0.3, 0, 1, false, "how far oncoming vehicles stray towards the car's lane"}},
            generate};
}

}  // namespace roadsim
