/*
 * Turns the argument list into one action for the caller, and builds the help text around a folder
 * of examples found at run time. Parsing goes left to right and stops at the first argument that
 * settles the outcome, touching no file. The folder search asks the file system and falls through
 * three candidates; its result is meant to be handed to the help text, which only joins strings.
 */
#include "app/command_line.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace roadsim {

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    bool optionsEnded = false;
    // Kept apart from the directory string because an empty argument also counts as the one
    // directory: after "" a second name is still refused.
    bool haveDirectory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            // Returns at once, so order matters: "a --help" gives the help, but "a b --help" stops
            // at b with a usage error.
            return {CommandLine::Action::Help, {}, {}};
        } else if (!optionsEnded && argument == "--version") {
            // A lone "-" fails the size test and is taken as a directory name.
            return {CommandLine::Action::Version, {}, {}};
        } else if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
            return {CommandLine::Action::UsageError, {},
                    "unknown option '" + std::string(argument) + "'"};
        } else if (haveDirectory) {
            return {CommandLine::Action::UsageError, {},
                    "one directory at most, not also '" + std::string(argument) + "'"};
        } else {
            line.directory = argument;
            haveDirectory = true;
        }
    }
    return line;
}

// Asked of the program's own place, so that an install under any prefix (or DESTDIR) names its own.
std::string examplesDirectory(const char* argv0) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error && argv0 != nullptr) program = fs::weakly_canonical(fs::absolute(argv0, error), error);
    // Two steps up from the program: /opt/x/bin/roadsim gives /opt/x/share/roadsim/examples.
    const fs::path installed = program.parent_path().parent_path() / "share/roadsim/examples";
    // With an empty program path the candidate would be relative and match a folder under the
    // working directory.
    if (!program.empty() && fs::is_directory(installed, error)) return installed.generic_string();
    // Not installed yet: a program still in its build tree points at the examples of the clone
    // it was built from, which the reader has at hand.
    const fs::path buildTree = fs::weakly_canonical(ROADSIM_BUILD_TREE, error);
    // Paths compare by whole components, so /a/build is no prefix of /a/build2/roadsim.
    const auto treeEnd =
        std::mismatch(buildTree.begin(), buildTree.end(), program.begin(), program.end()).first;
    if (!program.empty() && !buildTree.empty() && treeEnd == buildTree.end() &&
        fs::is_directory(ROADSIM_SOURCE_EXAMPLES, error))
        return ROADSIM_SOURCE_EXAMPLES;
    return ROADSIM_INSTALL_PREFIX "/share/roadsim/examples";
}

std::string usageText(std::string_view examplesDirectory) {
    std::string text = R"(Usage: roadsim [DIR]
       roadsim --help | --version

Drives one car on a road of lanes among other vehicles, drawn in this terminal
tick by tick. Reads mode.txt and input.txt from DIR, or from the directory it
is started in when no DIR is given.

  mode.txt   MODE PAUSE: MODE 0 is the built-in driver, any other the keyboard;
             PAUSE is the time between ticks in milliseconds
  input.txt  the scenario: ticks, lanes, signs, the car, the vehicles

Keys, one a tick, upper or lower case alike:
  W forward   S reverse   E throttle   Q brake   A / D steer left / right
Ctrl-C ends the run. Keys can come from a pipe: printf 'weee' | roadsim

Exit status: 0 after a run, however it ended; 1 when the scenario cannot be
read (the reason is printed); 64 for wrong usage; 74 when the output cannot be
written. Ctrl-C ends the run by its signal (a shell shows 130).

The examples are in )";
    text.append(examplesDirectory).append(":\n  clear; roadsim ");
    text.append(examplesDirectory).append("/oncoming\nSee man roadsim for the scenario's format.\n");
    return text;
}

}  // namespace roadsim
