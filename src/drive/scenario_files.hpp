#pragma once
// Where a scenario's files are: the scenario file, and its run settings (mode.txt) when it has
// some.

#include <cstddef>
#include <functional>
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

// Why `file` cannot be opened for reading, as an errno value; 0 when it can (EISDIR for a
// directory, which the system would open). A file that is not there is named as such by the
// callers, not reported as a scenario the reader refused.
int openErrno(const std::string& file);

// "cannot open FILE: reason" for an errno value of openErrno() or readWhole(): the system's
// reason, or what a directory or a loop of links is. Every front end names a scenario file it
// cannot open in these words, but roadsim itself, whose reader reports such a file as a time limit
// it cannot parse.
std::string openError(const std::string& file, int error);

// The most a scenario file, its run settings or a key script may hold: far more than any holds
// (a scenario of a hundred records of each kind takes a few tens of kilobytes), and little
// enough to read into memory.
constexpr std::size_t maxInputBytes = std::size_t{16} << 20;

// Reads the whole of `file` into `text`, opening it once, so that a pipe or a FIFO reads as a
// file does; "-" is standard input. Returns 0, or why it could not (an errno value; EISDIR for a
// directory, EFBIG past maxInputBytes, EINTR once `stop` said so, which is asked while the
// reading waits).
int readWhole(const std::string& file, std::string& text, const std::function<bool()>& stop = {});

}  // namespace roadsim
