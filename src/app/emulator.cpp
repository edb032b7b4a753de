#include "app/emulator.hpp"

#include <cstdint>
#include <fstream>
#include <locale>
#include <utility>

#include "engine/processor.hpp"
#include "scenario/loader.hpp"

namespace roadsim {

Emulator::Emulator(int /*argc*/, char** /*argv*/) {
    // A missing or unreadable file leaves both at 0: automatic, no pause.
    std::ifstream settings("mode.txt");
    settings.imbue(std::locale::classic());
    std::uint32_t modeValue = 0;
    std::uint32_t delayValue = 0;
    settings >> modeValue >> delayValue;
    mode = modeValue != 0 ? RunMode::Manual : RunMode::Automatic;
    delay = std::chrono::milliseconds(static_cast<std::int64_t>(delayValue));
}

void Emulator::run(TickCallback callback) {
    Loader loader("input.txt");
    Processor processor = loader.load();
    processor.run(callback, delay);
}

}  // namespace roadsim
