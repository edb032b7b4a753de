#pragma once
// Text helpers shared by the reports.

#include <string>

// shortest(), the writer's way with numbers, for the reports too.
#include "scenario/writer.hpp"

namespace roadsim {

// Control bytes as \xNN, so that a path or an id from a file cannot drive a terminal.
std::string printable(const std::string& text);

}  // namespace roadsim
