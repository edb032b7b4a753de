/*
 * Stores the four figures as given, initialised in field order.
 */
#include "world/traffic_sign.hpp"

namespace roadsim {

TrafficSign::TrafficSign(std::int32_t type, std::uint64_t index, double location, double value)
    : type(type), value(value), index(index), location(location) {}

}  // namespace roadsim
