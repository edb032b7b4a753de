#pragma once
// Seeded random values for scenes made up by tests: whole numbers, reals, chances, and
// coordinates that land where cells are placed differently.

#include <cmath>
#include <random>

namespace roadsim {

class SceneRandom {
public:
    explicit SceneRandom(unsigned seed) : engine(seed) {}

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
    double real(double low, double high) { return std::uniform_real_distribution<double>(low, high)(engine); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine); }
    // From the cell of a whole between low and high picked as a whole number; coordinate() from
    // one between two reals.
    double cellCoordinate(int low, int high) { return nearWhole(pick(low, high)); }
    double coordinate(double low, double high) { return nearWhole(std::floor(real(low, high))); }

private:
    // The whole itself, a half above or below it (where cells round away from zero, negative
    // ones too), or anywhere in the unit above it.
    double nearWhole(double whole) {
        switch (pick(0, 3)) {
            case 0:
                return whole;
            case 1:
                return whole + 0.5;
            case 2:
                return whole - 0.5;
            default:
                return whole + real(0, 1);
        }
    }

    std::mt19937 engine;
};

}  // namespace roadsim
