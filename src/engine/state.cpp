/*
 * Copies the numbers and flags but binds references to the car, road and list, which must outlive
 * the State.
 */
#include "engine/state.hpp"

namespace roadsim {

State::State(std::int32_t tick, std::int32_t timeLimit, Car& car, const Road& road,
             std::vector<Vehicle>& visibleVehicles, bool crashed, bool arrived)
    : tick(tick),
      timeLimit(timeLimit),
      car(car),
      road(road),
      visibleVehicles(visibleVehicles),
      crashed(crashed),
      arrived(arrived) {}

}  // namespace roadsim
