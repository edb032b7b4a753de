/*
 * Takes both lists by value and moves them in, sparing temporaries a copy.
 */
#include "world/road.hpp"

#include <utility>

namespace roadsim {

Road::Road(std::vector<Lane> lanes, std::vector<TrafficSign> trafficSigns)
    : lanes(std::move(lanes)), trafficSigns(std::move(trafficSigns)) {}

}  // namespace roadsim
