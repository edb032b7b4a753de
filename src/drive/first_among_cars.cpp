#include "drive/first_among_cars.hpp"

#include <thread>
#include <vector>

#include "drive/driver.hpp"
#include "engine/cars_tick_loop.hpp"
#include "engine/telemetry.hpp"

namespace roadsim {

std::size_t othersOnRoad(const Processor& processor, std::size_t car) {
    std::size_t others = 0;
    for (std::size_t j = 0; j < processor.carCount(); ++j) {
        if (j != car && processor.standing(j) != CarStanding::Gone) ++others;
    }
    return others;
}

std::pair<State, std::size_t> pictured(const Processor& processor, std::size_t car,
                                       const State& state, std::vector<Vehicle>& shown) {
    if (processor.carCount() == 1) return {state, 0};
    processor.seeVehicles(car, shown);
    for (std::size_t j = 0; j < processor.carCount(); ++j) {
        if (j != car && processor.standing(j) != CarStanding::Gone) shown.push_back(processor.asVehicle(j));
    }
    return {State(state.getTick(), Telemetry::timeLimit(processor), state.getCar(), state.getRoad(), shown,
                  state.isCrashed(), state.isArrived()),
            othersOnRoad(processor, car)};
}

bool runFirstAmongCars(Processor& processor, const FirstCarCallback& callback,
                       std::chrono::milliseconds delay, const OtherCarCallback& other,
                       bool toTheEnd) {
    CarsTickLoop loop(processor);
    std::vector<Vehicle> shown;
    shown.reserve(Telemetry::vehicles(processor).size() + processor.carCount());
    bool stopped = false;
    // The first car is in every tick until its run ends, and then the run ends with it.
    while (loop.hasTick() && (toTheEnd || loop.inTick(0))) {
        loop.begin();
        if (!stopped && loop.inTick(0)) {
            auto [drawn, others] = pictured(processor, 0, loop.state(0), shown);
            stopped = !callback(drawn, others);
            if (stopped && !toTheEnd) return false;
        }
        for (std::size_t i = 1; i < processor.carCount(); ++i) {
            if (!loop.inTick(i)) continue;
            State state = loop.state(i);
            if (Driver::goesOn(state)) Driver::autoDrive(state);
            if (other) other(i, state);
        }
        if (delay.count() != 0 && !stopped) std::this_thread::sleep_for(delay);
        loop.end();
    }
    return !stopped;
}

}  // namespace roadsim
