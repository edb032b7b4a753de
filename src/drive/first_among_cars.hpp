#pragma once
// A world of several cars run the way the program runs one car: the first car's State goes to
// the callback, which draws it and drives the first car; every other car is driven by the
// built-in driver; the run ends when the first car's run ends (the callback stops it, or the
// time limit runs out), whatever the others are doing.

#include <chrono>
#include <cstddef>
#include <functional>

#include "engine/processor.hpp"
#include "engine/state.hpp"

namespace roadsim {

// `others` is how many entries at the end of the State's visible vehicles are the other cars
// still on the road (every one of them, however far, in car order): what a picture of the run
// shows besides what the first car sees. The vehicles before them are those the first car sees.
using FirstCarCallback = std::function<bool(State& state, std::size_t others)>;

// Returns false when the callback stopped the run, true when the time limit ran out.
bool runFirstAmongCars(Processor& processor, const FirstCarCallback& callback,
                       std::chrono::milliseconds delay);

}  // namespace roadsim
