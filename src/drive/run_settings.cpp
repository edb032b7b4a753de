#include "drive/run_settings.hpp"

#include <cstdint>
#include <fstream>
#include <istream>
#include <locale>

#include "drive/scenario_files.hpp"

namespace roadsim {

RunSettings readRunSettings(const std::string& fileName) {
    std::ifstream settings(fileName);
    return readRunSettings(settings);
}

RunSettings readRunSettings(std::istream& settings) {
    settings.imbue(std::locale::classic());
    std::uint32_t modeValue = 0;
    std::uint32_t delayValue = 0;
    settings >> modeValue >> delayValue;
    return {modeValue != 0 ? RunMode::Manual : RunMode::Automatic,
            std::chrono::milliseconds(static_cast<std::int64_t>(delayValue))};
}

std::string runSettingsText(const RunSettings& settings) {
    return std::string(settings.mode == RunMode::Automatic ? "0" : "1") + " " +
           std::to_string(settings.delay.count()) + "\n";
}

std::chrono::milliseconds runPause(const std::string& path) {
    const ScenarioFiles files = scenarioFiles(path);
    return files.settings ? readRunSettings(*files.settings).delay : std::chrono::milliseconds(0);
}

}  // namespace roadsim
