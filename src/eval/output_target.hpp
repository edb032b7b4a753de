#pragma once
// Where one kind of output goes (--trace, --svg, --cast): the file named, for one scenario;
// otherwise a file for each scenario in the directory named.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace roadsim {

struct OutputTarget {
    const char* option;  // as the user named it, "--svg"
    std::string target;  // empty: this output is not asked for
    const char* suffix;  // ".svg"
    bool directory = false;

    // Scenario `index` of `count`, read from `path`: in a directory, a file named after the
    // position and the path (made safe as a file name).
    std::filesystem::path file(std::size_t index, std::size_t count, const std::string& path) const;
};

// Why the outputs may not be written: one would replace an input (a scenario's input.txt or
// mode.txt, or one of `otherInputs`) or another output. The message names both; empty when
// every output has a path of its own. Links are followed; the files need not exist. A device
// (/dev/null) may take several outputs.
std::string sharedPath(const std::vector<OutputTarget>& targets,
                       const std::vector<std::string>& scenarios,
                       const std::vector<std::string>& otherInputs);

}  // namespace roadsim
