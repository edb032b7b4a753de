#pragma once
// A traffic sign standing on one lane, at an offset along x from the lane's corner.

#include <cstdint>

#include "world/lane.hpp"
#include "world/vector2.hpp"

namespace roadsim {

class TrafficSign {
public:
    // The argument order is the scenario's, not the field order.
    TrafficSign(std::int32_t type, std::uint64_t index, double location, double value);

    std::int32_t getType() const { return type; }
    std::uint64_t getIndex() const { return index; }
    double getLocation() const { return location; }

    // Where it stands on `lane`, the lane it names: its offset along x from the lane's corner,
    // halfway across the lane.
    Vector2 placeOn(const Lane& lane) const {
        return {lane.getLocation().x + location, lane.getLocation().y + lane.getDirection().y / 2.0};
    }
    // How it is shown: 'T' for type 1, 'B' for every other type.
    char letter() const { return type == 1 ? 'T' : 'B'; }

private:
    friend struct Telemetry;
    friend struct TestAccess;

    std::int32_t type;
    double value;  // kept with the sign; only the scenario writer reads it
    std::uint64_t index;
    double location;
};

}  // namespace roadsim
