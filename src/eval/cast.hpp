#pragma once
// A run as an asciinema recording (asciicast v2): the bytes the program sends, frame by frame,
// each at the time the program sends it.

#include <chrono>
#include <cstdint>
#include <ostream>

#include <string>

#include "drive/run_settings.hpp"
#include "eval/evaluation.hpp"
#include "eval/lint.hpp"

namespace roadsim {

// Draws every tick with the program's own renderer and console on a screen of `screen`'s size,
// and writes to `out` as the run goes: the header, then one output event per frame (an empty
// one for a frame that changed nothing) and one for what the program sends once the run is
// over. A frame's time is its tick times `pause`: the program sends it before its pause. `out`
// must outlive the run.
RunObserver cast(std::ostream& out, std::chrono::milliseconds pause, ScreenSize screen = {});

}  // namespace roadsim
