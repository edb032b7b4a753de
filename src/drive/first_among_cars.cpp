/*
 * Steps several cars through a CarsTickLoop. Each tick the callback gets a State for the first car
 * with a vehicle list built here, while the other cars are driven from the loop's own States,
 * which hold just what they can see. begin() must come first, since it takes arrived cars off the
 * road before the list is built and counted.
 */
#include "drive/first_among_cars.hpp"

#include <thread>
#include <vector>

#include "drive/driver.hpp"
#include "engine/cars_tick_loop.hpp"
#include "engine/telemetry.hpp"

namespace roadsim {

std::size_t othersOnRoad(const Processor& processor) {
    std::size_t others = 0;
    for (std::size_t j = 1; j < processor.carCount(); ++j) {
        if (processor.standing(j) != CarStanding::Gone) ++others;
    }
    return others;
}

bool runFirstAmongCars(Processor& processor, const FirstCarCallback& callback,
                       std::chrono::milliseconds delay, const OtherCarCallback& other,
                       bool toTheEnd) {
    CarsTickLoop loop(processor);
    std::vector<Vehicle> shown;
    // Room for the longest list: with 10 vehicles and 3 cars, at most 12 of the 13 places are
    // used.
    shown.reserve(Telemetry::vehicles(processor).size() + processor.carCount());
    bool stopped = false;
    // The first car is in every tick until its run ends, and then the run ends with it.
    while (loop.hasTick() && (toTheEnd || loop.inTick(0))) {
        loop.begin();
        if (!stopped && loop.inTick(0)) {
            // This empties the list, so it must precede the appends below.
            processor.seeVehicles(0, shown);
            for (std::size_t j = 1; j < processor.carCount(); ++j) {
                if (processor.standing(j) != CarStanding::Gone) shown.push_back(processor.asVehicle(j));
            }
            const State first = loop.state(0);
            State drawn(first.getTick(), Telemetry::timeLimit(processor), first.getCar(), first.getRoad(),
                        shown, first.isCrashed(), first.isArrived());
            stopped = !callback(drawn, othersOnRoad(processor));
            // Leaving before end() keeps the world as the last State showed it.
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
