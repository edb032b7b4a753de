#pragma once
// Where a scenario's files are: the scenario file, and its run settings (mode.txt) when it has
// some.

#include <optional>
#include <string>

namespace roadsim {

struct ScenarioFiles {
    std::string input;
    std::optional<std::string> settings;
};

// PATH is the scenario file itself, or a directory holding input.txt and perhaps mode.txt. A
// file has no run settings of its own.
ScenarioFiles scenarioFiles(const std::string& path);

// Why `file` cannot be opened for reading, as an errno value; 0 when it can. A file that is not
// there is named as such by the callers, not reported as a scenario the reader refused.
int openErrno(const std::string& file);

// Reads the whole of `file` into `text`, opening it once, so that a pipe or a FIFO reads as a
// file does; "-" is standard input. Returns 0, or why it could not (an errno value; EISDIR for a
// directory).
int readWhole(const std::string& file, std::string& text);

}  // namespace roadsim
