/*
 * Reads the settings once, at construction, and the scenario anew on each run. Both paths are
 * relative, so the working directory must be set before an instance is made.
 */
#include "app/emulator.hpp"

#include "drive/first_among_cars.hpp"
#include "drive/run_settings.hpp"
#include "engine/processor.hpp"
#include "scenario/loader.hpp"

namespace roadsim {

Emulator::Emulator(int /*argc*/, char** /*argv*/) {
    const RunSettings settings = readRunSettings("mode.txt");
    mode = settings.mode;
    delay = settings.delay;
}

void Emulator::run(TickCallback callback) {
    Loader loader("input.txt");
    Processor processor = loader.load();
    processor.run(callback, delay);
}

void Emulator::run(App& app) {
    Loader loader("input.txt");
    Processor processor = loader.load();
    if (processor.carCount() == 1) {
        processor.run([&app](State& state) { return app.onTick(state); }, delay);
        return;
    }
    const auto first = [&app](State& state, std::size_t others) {
        // Set before the tick is passed on, so that onTick already has this tick's count.
        app.setOtherCars(others);
        return app.onTick(state);
    };
    runFirstAmongCars(processor, first, delay);
}

}  // namespace roadsim
