#pragma once
// A run as a table, one CSV row per tick.

#include <ostream>

#include "eval/evaluation.hpp"

namespace roadsim {

// Writes to `out` from the run's start: a header, then one row per tick with the car as the
// tick's State shows it (before this tick's move) and the controls the driver has just set:
//   tick,x,y,heading_x,heading_y,speed,gear,throttle,brake,steering,crashed,arrived,visible_vehicles
// With `vehicles`, each tick's car row is followed by a row per vehicle (long format), and the
// header becomes
//   tick,object,id,x,y,heading_x,heading_y,speed,gear,throttle,brake,steering,crashed,arrived,
//   visible_vehicles,visible
// where object is "car" or "vehicle", id the vehicle's id, and visible 1 when the car sees that
// vehicle in this tick; fields that do not apply to a row are empty. Gear is "neutral",
// "forward" or "reverse"; flags are 0 or 1; numbers are the shortest text that reads back
// exactly. `out` must outlive the run.
RunObserver trace(std::ostream& out, bool vehicles);

}  // namespace roadsim
