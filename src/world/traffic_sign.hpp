#pragma once
// A traffic sign standing on one lane, at an offset along x from the lane's corner.

#include <cstdint>

namespace roadsim {

class TrafficSign {
public:
    // The argument order is the scenario's, not the field order.
    TrafficSign(std::int32_t type, std::uint64_t index, double location, double value);

    std::int32_t getType() const { return type; }
    std::uint64_t getIndex() const { return index; }
    double getLocation() const { return location; }

private:
    friend struct Telemetry;
    friend struct TestAccess;

    std::int32_t type;
    double value;  // kept with the sign; only the scenario writer reads it
    std::uint64_t index;
    double location;
};

}  // namespace roadsim
