#pragma once
// The scene renderer and the engine's tick callback: draws each frame through a Console and
// drives the car with the driving rules.

#include <cstddef>

#include "console/console.hpp"
#include "drive/driver.hpp"
#include "drive/run_mode.hpp"
#include "engine/state.hpp"
#include "render/full_frame.hpp"
#include "render/incremental_frame.hpp"

namespace roadsim {

// How each frame is drawn: only what may have changed (the default), or whole, every call of
// every part of the scene (the reference, and what a literal console is measured with). Both
// leave the same cells after every frame.
enum class Redraw { Changes, Whole };

class App {
public:
    // Where the program leaves the cursor once the run is over, however it ends: below the
    // scene, for the shell's prompt.
    static constexpr std::int16_t endColumn = 1;
    static constexpr std::int16_t endRow = 30;

    // A controlStep outside (0, 1] is replaced by 0.5.
    App(RunMode mode, double controlStep, Console& consoleOutput, Redraw redraw = Redraw::Changes);

    // Draws the frame, then drives: a key from the console only when the mode takes keys.
    bool onTick(State& state);
    void draw(const State& state);
    // In a world of several cars: the last `count` of each State's visible vehicles are the other
    // driven cars, drawn by their numbers (FullFrame::setOtherCars).
    void setOtherCars(std::size_t count);

private:
    Console& consoleOutput;
    Redraw redraw;
    FullFrame wholeFrames;
    IncrementalFrame changedFrames;
    // The mode, the drive direction chosen with W or S, and the control step.
    Driver driver;
};

}  // namespace roadsim
