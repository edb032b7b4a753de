/*
 * Serves the scenario families to the command line: it lists them with their parameters, parses a
 * parameter setting, and writes a range of seeds as scenario directories. Writing goes one seed at
 * a time, and the first failure ends it with a message, leaving the earlier directories in place.
 */
#include "eval/generation.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "drive/run_settings.hpp"
#include "eval/output_file.hpp"
#include "eval/stop_request.hpp"
#include "scenario/writer.hpp"

namespace roadsim {

std::string familyList() {
    std::string text;
    for (const Family& family : Family::all()) {
        text += family.getName() + ": " + family.getSummary() + "\n";
        for (const Family::Parameter& p : family.getParameters()) {
            std::string setting = "  " + p.name + "=" + shortest(p.defaultValue);
            // Pads to 18 characters, or by two spaces when the setting is longer: one of 12
            // characters grows to 18, one of 17 to 19, so the meaning never touches the value.
            setting.resize(std::max<std::size_t>(setting.size() + 2, 18), ' ');
            text += setting + p.meaning + " (" + (p.whole ? "a whole number, " : "") + shortest(p.min) +
                    " to " + shortest(p.max) + ")\n";
        }
    }
    return text;
}

bool addParameter(Family::Values& values, const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    const char* first = text.data() + equals + 1;
    const char* last = text.data() + text.size();
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole rest of the text must be the number: "a=3x" stops before the end and "a=" has
    // nothing to parse, so both are refused and the values stay unchanged.
    if (error != std::errc() || end != last || first == last) return false;
    values[text.substr(0, equals)] = value;
    return true;
}

std::string writeScenarios(const Family& family, const Family::Values& values, std::uint64_t seed,
                           std::uint64_t count, const std::filesystem::path& dir) {
    const std::string settings = runSettingsText(generatedRunSettings);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Generated before the directory is made, so a parameter the family refuses leaves no
        // empty directory behind.
        const std::string text = scenarioText(family.generate(seed + i, values));
        const std::filesystem::path scenario = dir / (family.getName() + "-" + std::to_string(seed + i));
        std::error_code error;
        // A directory that exists already is no error, so writing the same seeds again goes on to
        // the files.
        std::filesystem::create_directories(scenario, error);
        if (error) return "cannot make the directory " + scenario.string() + ": " + error.message();
        // mode.txt first: a folder left without input.txt is no scenario, rather than one run
        // by the wrong driver.
        for (const auto& [name, content] :
             {std::pair{"mode.txt", &settings}, {"input.txt", &text}}) {
            OutputFile out(scenario / name);
            if (out.open()) out.stream() << *content;
            if (!out.commit()) return out.error();
        }
        throwIfStopRequested();
    }
    return {};
}

}  // namespace roadsim
