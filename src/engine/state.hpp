/*
 * Bundles a tick's flags with references to the live car, road and vehicle list, so a copy is
 * another handle on the same world, not a snapshot.
 */
#pragma once
// One tick's view of the world, valid only while the tick callback runs.

#include <cstdint>
#include <vector>

#include "world/car.hpp"
#include "world/road.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

class State {
public:
    State(std::int32_t tick, std::int32_t timeLimit, Car& car, const Road& road,
          std::vector<Vehicle>& visibleVehicles, bool crashed, bool arrived);

    std::int32_t getTick() const { return tick; }
    // Mutable even from a const State: this is how a callback's controls reach the engine's car.
    Car& getCar() const { return car; }
    const Road& getRoad() const { return road; }
    const std::vector<Vehicle>& getVisibleVehicles() const { return visibleVehicles; }
    bool isCrashed() const { return crashed; }
    bool isArrived() const { return arrived; }

private:
    std::int32_t tick;
    [[maybe_unused]] std::int32_t timeLimit;
    Car& car;
    const Road& road;
    std::vector<Vehicle>& visibleVehicles;
    bool crashed;
    bool arrived;
};

}  // namespace roadsim
