#pragma once
// Checks a scenario without running it: what the reader silently changed, and what would make
// a run meaningless. Every position comes from the reader itself, through its observer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roadsim {

struct Finding {
    std::size_t line;    // from 1; 0 for the file as a whole (it cannot be opened)
    std::size_t column;  // from 1, in bytes
    std::string message;
};

struct LintReport {
    std::string file;  // the scenario file read (input.txt inside a directory)
    std::vector<Finding> findings;  // in the order of their positions
    bool unreadable = false;        // the last finding then holds the reader's message
};

// The terminal a scene is checked against.
struct ScreenSize {
    std::size_t columns = 80;
    std::size_t rows = 24;
};

// "COLUMNSxROWS" (each 1 to 32767), as a user names a terminal; nullopt for anything else.
std::optional<ScreenSize> parseScreenSize(std::string_view text);

// Reports, each where its token stands: every value pulled into range (as read and as kept);
// a count that is negative or over its limit; a sign on a lane that does not exist; a vehicle
// heading of length zero; tokens after the last vehicle; the car starting off every lane or
// touching a vehicle; a destination off every lane; a whole number (a count, the time limit)
// written with a fraction; a scene that does not fit `screen` (unchecked without one); a lane
// outline, sign or destination drawn over the speed in row 1; a negative count, sign lane or
// kind that the reader wraps around. A file that cannot be opened is unreadable with "cannot
// open FILE: reason". A kind of finding that recurs is reported once, where it first stands,
// with the number of the others.
LintReport lint(const std::string& path, std::optional<ScreenSize> screen = ScreenSize{});

// Checks run settings (mode.txt) for what the program would silently read otherwise than meant:
// a byte-order mark, not two numbers, a negative pause, a pause over a minute, text after the
// numbers. A file that does not exist is no finding: the program then drives itself without
// pausing, as meant. Findings only: the settings are never unreadable.
LintReport lintSettings(const std::string& file);

// "FILE:LINE:COLUMN: message", the form editors jump to; the message alone for line 0. Control
// bytes (of a path) are escaped as \xNN, so that a finding is one line and drives no terminal.
std::string formatFinding(const std::string& file, const Finding& finding);

}  // namespace roadsim
