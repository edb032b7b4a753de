#pragma once
// The car's fixed performance figures: distances in cells, times in ticks, angles in radians.

namespace roadsim {

struct CarParameters {
    double size = 0.0;
    double visibleRange = 0.0;
    double minSpeed = 0.0;
    double forwardMaxSpeed = 0.0;
    double reverseMaxSpeed = 0.0;
    double forwardAccelerationRate = 0.0;
    double reverseAccelerationRate = 0.0;
    double decelerationRate = 0.0;
    double rotationRate = 0.0;

    bool operator==(const CarParameters&) const = default;
};

}  // namespace roadsim
