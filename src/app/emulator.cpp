#include "app/emulator.hpp"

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

}  // namespace roadsim
