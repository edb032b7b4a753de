#include "drive/run_settings.hpp"

#include "drive/scenario_files.hpp"

#include <cstdint>
#include <sstream>
#include <istream>
#include <locale>

#include "drive/scenario_files.hpp"

namespace roadsim {

RunSettings readRunSettings(const std::string& fileName, const std::function<bool()>& stop) {
    std::string text;
    if (readWhole(fileName, text, stop) != 0) text.clear();
    std::istringstream settings(text);
    return readRunSettings(settings);
}

RunSettings readRunSettings(std::istream& settings) {
    // Keeps a global locale's digit grouping out of the parsing.
    settings.imbue(std::locale::classic());
    std::uint32_t modeValue = 0;
    std::uint32_t delayValue = 0;
    // After a failed read the next is skipped: "1 x" gives manual and no delay.
    settings >> modeValue >> delayValue;
    return {modeValue != 0 ? RunMode::Manual : RunMode::Automatic,
            std::chrono::milliseconds(static_cast<std::int64_t>(delayValue))};
}

std::string runSettingsText(const RunSettings& settings) {
    return std::string(settings.mode == RunMode::Automatic ? "0" : "1") + " " +
           std::to_string(settings.delay.count()) + "\n";
}

std::chrono::milliseconds runPause(const std::string& path, const std::function<bool()>& stop) {
    const ScenarioFiles files = scenarioFiles(path);
    return files.settings ? readRunSettings(*files.settings, stop).delay : std::chrono::milliseconds(0);
}

}  // namespace roadsim
