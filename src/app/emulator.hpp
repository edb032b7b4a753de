#pragma once
// The top-level run: the settings of "mode.txt", then the scenario of "input.txt" run to its end.

#include <chrono>

#include "drive/run_mode.hpp"
#include "engine/tick_callback.hpp"
#include "render/app.hpp"

namespace roadsim {

class Emulator {
public:
    // Reads "mode.txt" from the working directory; the arguments are not used.
    Emulator(int argc, char** argv);

    RunMode getMode() const { return mode; }
    std::chrono::milliseconds getDelay() const { return delay; }

    // Loads "input.txt" and runs it; a scenario error leaves as std::runtime_error.
    void run(TickCallback callback);
    // The same with the program's front end: a scenario of one car runs as run() runs it; one
    // of several cars gives the app the first car and drives the others by the built-in driver
    // (runFirstAmongCars), the app drawing them too.
    void run(App& app);

private:
    RunMode mode = RunMode::Automatic;
    std::chrono::milliseconds delay{0};
};

}  // namespace roadsim
