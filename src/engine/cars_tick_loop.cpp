#include "engine/cars_tick_loop.hpp"

#include "engine/telemetry.hpp"

namespace roadsim {

CarsTickLoop::CarsTickLoop(Processor& processor)
    : processor(processor), cars(processor.carCount()) {
    const std::size_t seen = Telemetry::vehicles(processor).size() + processor.carCount();
    for (Seat& seat : cars) seat.visibleVehicles.reserve(seen);
}

bool CarsTickLoop::hasTick() const {
    if (tick >= Telemetry::timeLimit(processor)) return false;
    for (const Seat& seat : cars) {
        if (seat.endTick < 0) return true;
    }
    return false;
}

void CarsTickLoop::begin() {
    // Every car is judged on the world as the last move left it before any car leaves it.
    for (std::size_t i = 0; i < cars.size(); ++i) {
        Seat& seat = cars[i];
        if (seat.endTick >= 0) continue;
        processor.updateVisibleVehicles(i, seat.visibleVehicles);
        seat.arrived = processor.hasArrived(i);
    }
    for (std::size_t i = 0; i < cars.size(); ++i) {
        Seat& seat = cars[i];
        if (seat.endTick >= 0 || !(seat.crashed || seat.arrived)) continue;
        seat.endTick = tick;
        // A crash wins when a tick shows both, as it does for the one car.
        if (!seat.crashed) processor.setStanding(i, CarStanding::Gone);
    }
}

bool CarsTickLoop::inTick(std::size_t i) const {
    return cars[i].endTick < 0 || cars[i].endTick == tick;
}

State CarsTickLoop::state(std::size_t i) {
    Seat& seat = cars[i];
    return State(tick, Telemetry::timeLimit(processor), processor.carAt(i), Telemetry::road(processor),
                 seat.visibleVehicles, seat.crashed, seat.arrived);
}

void CarsTickLoop::end() {
    for (std::size_t i = 0; i < cars.size(); ++i) {
        if (cars[i].endTick < 0) processor.applyControls(i);
    }
    processor.moveAll();
    for (std::size_t i = 0; i < cars.size(); ++i) {
        if (cars[i].endTick >= 0) continue;
        cars[i].crashed = !processor.isCarValid(i);
    }
    // A crashed car moves no more from here; the others already see it at rest next tick.
    for (std::size_t i = 0; i < cars.size(); ++i) {
        if (cars[i].endTick < 0 && cars[i].crashed) processor.setStanding(i, CarStanding::Obstacle);
    }
    ++tick;
}

}  // namespace roadsim
