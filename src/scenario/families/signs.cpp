/*
 * Lays out parallel lanes with signs along them, one car bound for the far end of its own lane and
 * vehicles heading either way, all in tenths of a cell. signsFamily() hands over generate() with
 * the parameters, whose order fixes what v[0], v[1] and v[2] hold. Each random draw moves on the
 * sequence that later ones read, so reordering steps changes what a seed gives.
 */
#include "scenario/families/families.hpp"

#include "scenario/sketch.hpp"

namespace roadsim {

namespace {

using namespace sketch;

// The whole width of the screen in lanes, signs standing along them, traffic both ways.
Processor generate(std::uint64_t seed, const std::vector<double>& v) {
    const auto lanes = static_cast<std::int64_t>(v[0]);
    const auto signCount = static_cast<std::int64_t>(v[1]);
    const double density = v[2];
    Sketch s(seed);
    const std::int64_t length = 740;
    const auto centre = [](std::int64_t lane) { return 50 + 40 * lane; };
    for (std::int64_t i = 0; i < lanes; ++i) s.lane(roadLeft, 30 + 40 * i, length, 40);
    for (std::int64_t i = 0; i < signCount; ++i) {
        const auto lane = static_cast<std::uint64_t>(s.random.between(0, lanes - 1));
        const auto kind = static_cast<std::int32_t>(s.random.between(1, 2));
        const std::int64_t offset = s.random.between(20, length - 20);
        // Only kind 1 carries a value, 10 to 90 in tens; kind 2 gets 0 and makes no draw.
        s.sign(lane, kind, offset, kind == 1 ? 10 * s.random.between(1, 9) : 0);
    }
    const std::int64_t own = s.random.between(0, lanes - 1);
    const std::int64_t carX = 30;
    s.car(carX, centre(own), roadLeft + length - 30, centre(own), s.random.between(20, 30), everyday);
    // Two lanes at density 0.2 pass 0.2 * 1480 / 100 = 2.96 to count().
    const std::int64_t n = count(s.random, density * static_cast<double>(length * lanes) / 100.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t lane = s.random.between(0, lanes - 1);
        // In the car's lane an x of 20 becomes 80, 5 cells from the car's 30.
        std::int64_t x = s.random.between(20, roadLeft + length - 10);
        // Far enough from the car that no body reaches it.
        if (lane == own && x < carX + 60) x += 60;
        s.vehicle(x, centre(lane), s.random.chance(0.5) ? 1 : -1, s.random.between(1, 5));
    }
    return s.finish(600);
}

}  // namespace

Family signsFamily() {
    return {"signs",
            "a long road of signs on up to four lanes, traffic both ways",
            {{"lanes", 2, 1, 4, true, "number of lanes"},
             {"signs", 8, 0, 30, true, "number of traffic signs"},
             {"density", 0.2, 0, 1, false, "vehicles per 10 cells of each lane"}},
            generate};
}

}  // namespace roadsim
