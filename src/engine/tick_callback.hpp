#pragma once
// What the engine calls once a tick; true to go on with the run, false to stop it.

#include <functional>

namespace roadsim {

class State;

using TickCallback = std::function<bool(State&)>;

}  // namespace roadsim
