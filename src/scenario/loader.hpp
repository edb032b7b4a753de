#pragma once
// Reads a scenario file, front to back in one pass, into an engine ready to run.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/processor.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

class Loader {
public:
    // Most records a list may hold; a larger count is refused.
    static constexpr std::uint64_t maxRecordCount = 100;

    // A file that cannot be opened is not reported here: the first read fails instead.
    explicit Loader(const std::string& fileName);

    // Throws std::runtime_error with a message beginning "Cannot parse".
    Processor load();

    std::int32_t parseTimeLimit();
    Road parseRoad();
    std::vector<Lane> parseLanes();
    std::vector<TrafficSign> parseTrafficSigns();
    Car parseCar();
    std::vector<Vehicle> parseVehicles();

private:
    std::uint64_t parseCount(const char* message);

    std::ifstream stream;
};

}  // namespace roadsim
