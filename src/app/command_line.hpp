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

// The text of `roadsim --help`.
std::string_view usageText();

}  // namespace roadsim
