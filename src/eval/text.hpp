#pragma once
// Text helpers shared by the reports.

#include <string>

namespace roadsim {

// Control bytes as \xNN, so that a path or an id from a file cannot drive a terminal.
std::string printable(const std::string& text);

// The shortest decimal text that reads back as the same double.
std::string shortest(double value);

}  // namespace roadsim
