#pragma once
// The tick loop of a world with several driven cars, one tick at a time. Each car runs as the
// one car runs under TickLoop and ends on its own: on the tick whose State shows it crashed or
// arrived (that State is its last), or when the time limit runs out. A crashed car stays where
// it stopped as an obstacle; an arrived car leaves the road (CarStanding).
//
// begin() judges every car still driving; the caller reads each one's State and sets the
// controls of those that go on; end() moves them and the vehicles and judges the move.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

class CarsTickLoop {
public:
    // The processor must outlive the loop; the loop starts at tick 0, every car driving.
    explicit CarsTickLoop(Processor& processor);
    CarsTickLoop(const CarsTickLoop&) = delete;
    CarsTickLoop& operator=(const CarsTickLoop&) = delete;

    // True while the time limit leaves the current tick and some car still drives.
    bool hasTick() const;
    void begin();
    // Whether car `i` has a State in the current tick: it had not ended when the tick began.
    bool inTick(std::size_t i) const;
    // Car `i`'s State of the current tick, valid until end(); only for a car inTick().
    State state(std::size_t i);
    void end();

    std::int32_t getTick() const { return tick; }
    // The tick whose State was the car's last, or -1 while it has not ended that way (a car
    // still driving when the time limit runs out keeps -1).
    std::int32_t endTick(std::size_t i) const { return cars[i].endTick; }

private:
    struct Seat {
        std::vector<Vehicle> visibleVehicles;
        std::int32_t endTick = -1;
        bool crashed = false;
        bool arrived = false;
    };

    Processor& processor;
    std::vector<Seat> cars;
    std::int32_t tick = 0;
};

}  // namespace roadsim
