/*
 * Runs the first car's ticks, carrying the crash verdict from end() into the next begin(). The
 * first State therefore never reports a crash, and one reused list serves all the States.
 */
#include "engine/tick_loop.hpp"

namespace roadsim {

TickLoop::TickLoop(Processor& processor) : processor(processor) {
    visibleVehicles.reserve(processor.vehicles.size());
}

bool TickLoop::hasTick() const { return tick < processor.timeLimit; }

State TickLoop::begin() {
    processor.updateVisibleVehicles(visibleVehicles);
    const bool arrived = processor.hasArrived();
    return State(tick, processor.timeLimit, processor.cars.front(), processor.road, visibleVehicles, crashed,
                 arrived);
}

void TickLoop::end() {
    processor.applyControls();
    processor.moveAll();
    // Must follow the move, since it judges the new positions.
    crashed = !processor.isCarValid();
    ++tick;
}

}  // namespace roadsim
