#pragma once
// The scenario families on the command line: their list, NAME=VALUE parameters, and scenarios
// written out as directories that roadsim runs as they are.

#include <cstdint>
#include <filesystem>
#include <string>

#include "scenario/family.hpp"

namespace roadsim {

// Every family with its summary, then each parameter as NAME=DEFAULT, its meaning and range.
std::string familyList();

// Adds "NAME=VALUE" to `values`; false when the text has no '=' or VALUE is not a number.
// Whether the family has such a parameter, and the range, is the family's to judge.
bool addParameter(Family::Values& values, const std::string& text);

// Writes `count` scenarios of `family`, seeds `seed` .. seed + count - 1 (which must not pass
// the largest seed), each as DIR/<family>-<seed>/input.txt with a mode.txt of
// generatedRunSettings beside it. Returns an error message, empty when every file was written.
// Each file is written whole or not at all; StopRequested ends the writing between scenarios.
// The family's std::invalid_argument passes through.
std::string writeScenarios(const Family& family, const Family::Values& values, std::uint64_t seed,
                           std::uint64_t count, const std::filesystem::path& dir);

}  // namespace roadsim
