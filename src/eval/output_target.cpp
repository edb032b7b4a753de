#include "eval/output_target.hpp"

#include <map>
#include <system_error>

#include "drive/scenario_files.hpp"

namespace roadsim {

std::filesystem::path OutputTarget::file(std::size_t index, std::size_t count,
                                         const std::string& path) const {
    if (!directory) return target;
    std::string name = std::to_string(index + 1);
    // Zeros pad the position to the width of the count, so names sort in scenario order: index 4
    // of 12 with the path maps/a.txt and the suffix .svg gives 05-maps_a_txt.svg. The index must
    // be below the count, or the subtraction could wrap round.
    name.insert(0, std::to_string(count).size() - name.size(), '0');
    name += '-';
    for (const char ch : path) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                           (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
        name += plain ? ch : '_';
    }
    return std::filesystem::path(target) / (name + suffix);
}

namespace {

// One spelling for every name of a file: absolute, links followed as far as they exist.
std::string key(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    // A path that cannot be resolved is compared as it was given, tidied by its text alone.
    return (error ? path : resolved).lexically_normal().string();
}

}  // namespace

std::string sharedPath(const std::vector<OutputTarget>& targets,
                       const std::vector<std::string>& scenarios,
                       const std::vector<std::string>& otherInputs) {
    // Every path in use, with what it is to the user.
    std::map<std::string, std::string> used;
    const auto input = [&used](const std::string& file, const std::string& what) {
        used.emplace(key(file), what + " " + file);
    };
    for (const std::string& scenario : scenarios) {
        if (scenario == "-") continue;
        const ScenarioFiles files = scenarioFiles(scenario);
        input(files.input, "the scenario");
        if (files.settings) input(*files.settings, "the run settings");
    }
    for (const std::string& file : otherInputs) input(file, "the input");
    for (const OutputTarget& output : targets) {
        if (output.target.empty()) continue;
        // A device takes every output written to it (/dev/null for two of them) and replaces
        // nothing.
        std::error_code error;
        if (!output.directory && std::filesystem::is_character_file(output.target, error)) continue;
        // In a directory, only the folder's own name needs resolving.
        const std::string folder = output.directory ? key(output.target) : std::string();
        for (std::size_t i = 0; i < scenarios.size(); ++i) {
            const std::filesystem::path file = output.file(i, scenarios.size(), scenarios[i]);
            const std::string name =
                output.directory ? (std::filesystem::path(folder) / file.filename()).string()
                                 : key(file);
            const std::string what =
                "the output " + std::string(output.option) + " " + file.string();
            const auto [place, fresh] = used.emplace(name, what);
            if (!fresh) return what + " would replace " + place->second;
        }
    }
    return {};
}

}  // namespace roadsim
