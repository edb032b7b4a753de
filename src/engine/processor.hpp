#pragma once
// The engine: owns the world of one run and advances it tick by tick.

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/state.hpp"
#include "engine/tick_callback.hpp"
#include "world/car.hpp"
#include "world/road.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

class Processor {
public:
    Processor(Road road, Car car, std::vector<Vehicle> vehicles, std::int32_t timeLimit);

    // Returns false when the callback stopped the run, true when the time limit ran out.
    bool run(TickCallback callback, std::chrono::milliseconds delay);

    // The steps of one tick, in the order run() calls them.
    void updateVisibleVehicles(std::vector<Vehicle>& visibleVehicles) const;
    bool hasArrived() const;
    void applyControls();
    void moveAll();
    // True while the car's centre is on some lane and it touches no vehicle.
    bool isCarValid() const;
    // The two halves of that judgement, for tools that tell why a run crashed.
    bool touches(const Vehicle& vehicle) const;
    bool isOnRoad() const;

private:
    friend class TickLoop;
    friend struct Telemetry;
    friend struct TestAccess;

    Road road;
    Car car;
    std::vector<Vehicle> vehicles;
    std::int32_t timeLimit;
};

}  // namespace roadsim
