#pragma once
// Checks a scenario without running it: what the reader silently changed, and what would make
// a run meaningless. Every position comes from the reader itself, through its observer.

#include <cstddef>
#include <string>
#include <vector>

namespace roadsim {

struct Finding {
    std::size_t line;    // from 1
    std::size_t column;  // from 1, in bytes
    std::string message;
};

struct LintReport {
    std::string file;  // the scenario file read (input.txt inside a directory)
    std::vector<Finding> findings;  // in the order of their positions
    bool unreadable = false;        // the last finding then holds the reader's message
};

// Reports, each where its token stands: every value pulled into range (as read and as kept);
// a count that is negative or over its limit; a sign on a lane that does not exist; a vehicle
// heading of length zero; tokens after the last vehicle; the car starting off every lane or
// touching a vehicle; a destination off every lane; a scene that does not fit 80 x 24.
LintReport lint(const std::string& path);

// "FILE:LINE:COLUMN: message", the form editors jump to.
std::string formatFinding(const std::string& file, const Finding& finding);

}  // namespace roadsim
