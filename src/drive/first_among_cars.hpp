#pragma once
// A world of several cars run the way the program runs one car: the first car's State goes to
// the callback, which draws it and drives the first car; every other car is driven by the
// built-in driver; the run ends when the first car's run ends (the callback stops it, or the
// time limit runs out), whatever the others are doing.

#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "engine/processor.hpp"
#include "engine/state.hpp"

namespace roadsim {

// `others` is how many entries at the end of the State's visible vehicles are the other cars
// still on the road (every one of them, however far, in car order): what a picture of the run
// shows besides what the first car sees. The vehicles before them are those the first car sees.
using FirstCarCallback = std::function<bool(State& state, std::size_t others)>;

// Told of car `car` (1 and on) once a tick while its run lasts, after the built-in driver set its
// controls; the State of its last tick shows why it ended.
using OtherCarCallback = std::function<void(std::size_t car, const State& state)>;

// How many cars but `car` are still on the road, as at the end of each tick's visible vehicles.
std::size_t othersOnRoad(const Processor& processor, std::size_t car = 0);

// Car `car`'s tick as every front end pictures a world of several cars: `state` with, for its
// visible vehicles, the vehicles in the car's sight and then every other car still on the road
// (in car order), which the renderer draws by their numbers; `shown` holds that list. Returns
// the State and how many other cars end the list. A world of one car: `state` as it is, 0.
std::pair<State, std::size_t> pictured(const Processor& processor, std::size_t car,
                                       const State& state, std::vector<Vehicle>& shown);

// Returns false when the callback stopped the run, true when the time limit ran out. With
// `toTheEnd` the world goes on once the first car's run has ended (the callback is not called
// any more) until every car's has, for tools that report every car.
bool runFirstAmongCars(Processor& processor, const FirstCarCallback& callback,
                       std::chrono::milliseconds delay, const OtherCarCallback& other = {},
                       bool toTheEnd = false);

}  // namespace roadsim
