#pragma once
// Text from a scenario file made safe to show on a terminal.

#include <string>

namespace roadsim {

// Control bytes as \xNN, so that a path or an id from a file cannot drive a terminal.
std::string printable(const std::string& text);

}  // namespace roadsim
