#include "scenario/families/families.hpp"

#include "scenario/sketch.hpp"

namespace roadsim {

namespace {

using namespace sketch;

// A driving lane with a strip of parked vehicles below it and one bay free in the strip; the
// car starts past the bay, so that it reverses into it.
Processor generate(std::uint64_t seed, const std::vector<double>& v) {
    const std::int64_t bay = 2 * std::llround(v[0] * 5.0);  // even, so that its middle is whole
    const double traffic = v[1];
    Sketch s(seed);
    const std::int64_t y = s.random.between(20, 150);
    const std::int64_t length = 740;
    s.lane(roadLeft, y, length, 40);
    s.lane(roadLeft, y + 40, length, 30);
    const std::int64_t bayLeft = s.random.between(60, 660 - bay);
    const std::int64_t bayMiddle = bayLeft + bay / 2;
    const std::int64_t carX = bayLeft + bay + s.random.between(30, 80);
    s.car(carX, y + 20, bayMiddle, y + 55, 20, careful);
    // Parked vehicles from each side of the bay outwards, a small gap between them.
    for (std::int64_t edge = bayLeft;;) {
        const std::size_t kind = parkedKind(s.random);
        if (edge - bodySizes[kind] < roadLeft) break;
        edge -= s.vehicle(kind, edge - bodySizes[kind] / 2, y + 55, 1, 0) + s.random.between(5, 15);
    }
    for (std::int64_t edge = bayLeft + bay;;) {
        const std::size_t kind = parkedKind(s.random);
        if (edge + bodySizes[kind] > roadLeft + length) break;
        edge += s.vehicle(kind, edge + bodySizes[kind] / 2, y + 55, 1, 0) + s.random.between(5, 15);
    }
    const std::int64_t n = count(s.random, traffic * 3.0);
    for (std::int64_t i = 0; i < n && carX + 60 <= roadLeft + length - 10; ++i) {
        s.vehicle(s.random.between(carX + 60, roadLeft + length - 10), y + 20, 1, s.random.between(2, 5));
    }
    return s.finish(400);
}

}  // namespace

Family parkingFamily() {
    return {"parking",
            "reverse parking: a bay in a row of parked vehicles, the car starting just past it",
            {{"bay", 8, 5, 12, false, "length of the free bay in cells"},
             {"traffic", 0.3, 0, 1, false, "expected vehicles ahead in the driving lane, a third each"}},
            generate};
}

}  // namespace roadsim
