#pragma once
// A run as an SVG picture: the road, the destination, the car's path coloured by speed, every
// vehicle's path, start and end marks, and the outcome in a corner.

#include <ostream>

#include "eval/evaluation.hpp"

namespace roadsim {

// Writes the picture to `out` when the run ends. World y runs down the picture as it runs down
// the terminal's rows. Elements carry a class: lane, sign, destination, car-path, car-start,
// car-end, vehicle-path, vehicle-start, vehicle-end, end-marker, outcome, legend. `out` must
// outlive the run.
RunObserver picture(std::ostream& out);

}  // namespace roadsim
