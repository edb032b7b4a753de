#pragma once
// The fixed part of the world: lanes and the traffic signs standing on them.

#include <vector>

#include "world/lane.hpp"
#include "world/traffic_sign.hpp"

namespace roadsim {

class Road {
public:
    Road(std::vector<Lane> lanes, std::vector<TrafficSign> trafficSigns);

    const std::vector<Lane>& getLanes() const { return lanes; }
    const std::vector<TrafficSign>& getTrafficSigns() const { return trafficSigns; }

private:
    std::vector<Lane> lanes;
    std::vector<TrafficSign> trafficSigns;
};

}  // namespace roadsim
