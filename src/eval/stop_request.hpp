#pragma once
// A batch asked to stop: by Ctrl-C (from a signal handler) or by an output that failed (from any
// thread). Runs look at it every tick and generation between scenarios, so that they end soon
// and leave no temporary file behind.

namespace roadsim {

// Thrown where a stop is noticed; caught where the work was handed out.
struct StopRequested {};

// Safe to call from a signal handler.
void requestStop() noexcept;
bool stopRequested() noexcept;
// Throws StopRequested once a stop was asked for.
void throwIfStopRequested();

}  // namespace roadsim
