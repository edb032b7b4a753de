#pragma once
// What roadsim's command line asks for: a run (perhaps in another directory), the usage, the
// version, or nothing sensible.

#include <string>
#include <string_view>

namespace roadsim {

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::string directory;  // Run: where mode.txt and input.txt are read; empty for here
    std::string error;      // UsageError: what was wrong, for a one-line message
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// Where the examples are: share/roadsim/examples beside the bin folder this program runs from
// (argv0 when the system cannot say); the clone's examples/ for a program run from the build
// tree it was built in; else under the prefix the build installs to.
std::string examplesDirectory(const char* argv0);

// The text of `roadsim --help`, naming the folder the examples are installed in.
std::string usageText(std::string_view examplesDirectory);

}  // namespace roadsim
