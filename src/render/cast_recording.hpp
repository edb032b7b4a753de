#pragma once
// A run's frames as an asciinema recording: exactly the bytes the program sends to a terminal of
// the recording's size, each frame at its tick times the run's pause, when the program sends it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>

#include "console/cast_terminal.hpp"
#include "console/console.hpp"
#include "engine/state.hpp"
#include "render/app.hpp"

namespace roadsim {

class CastRecording {
public:
    // Writes the header to `out` at once; `out` must outlive the recording.
    CastRecording(std::ostream& out, std::int32_t columns, std::int32_t rows, std::chrono::milliseconds pause);
    CastRecording(const CastRecording&) = delete;
    CastRecording& operator=(const CastRecording&) = delete;

    // One output event: the frame of the state's tick (an empty one when it changed nothing).
    void draw(const State& state);
    // See App::setOtherCars.
    void setOtherCars(std::size_t count) { app->setOtherCars(count); }
    // The bytes the program sends once the run is over: the cursor below the scene, the
    // terminal given back. `paused`: the program paused after the last frame, as it does unless
    // that frame ended the run (a crash or an arrival). Nothing follows it. A recording destroyed
    // without it still ends with the bytes that give the terminal back.
    void end(bool paused);

private:
    std::chrono::milliseconds pause;
    CastTerminal* terminal;  // owned by the console
    std::unique_ptr<Console> console;
    std::unique_ptr<App> app;
    std::int32_t frames = 0;
};

}  // namespace roadsim
