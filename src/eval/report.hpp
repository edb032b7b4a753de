#pragma once
// How evaluations are written: one JSON object per line, or an aligned table with a summary.

#include <cstddef>
#include <span>
#include <string>

#include "eval/evaluation.hpp"

namespace roadsim {

// One JSON object, without the line break. Its fields, in this order: scenario, car (only in a
// scenario of several cars: 0 for the first), outcome, ticks,
// then reason and vehicles (crashed) or message (error); for every readable scenario driver
// ("auto" or "keys"), location {x, y}, speed, heading {x, y}, destination_distance,
// nearest_vehicle (null without vehicles) and path_length; for time_limit also
// arrival_distance, how near the car had to stand still to arrive. A scenario path that is not
// UTF-8 shows each byte outside a character as \xNN and is followed by scenario_bytes, its bytes in
// hexadecimal; bytes that are not UTF-8 in an id or a message are replaced.
std::string jsonLine(const Evaluation& evaluation);

// Columns aligned, one row per evaluation in the given order, then a summary line such as
// "4 scenarios: 1 arrived, 1 crashed, 1 timed out, 1 unreadable". Control bytes of paths and ids
// are shown escaped, so that a file name cannot drive the terminal. With a `width` (a terminal's
// columns) no line is wider: the end position is dropped, the free-text columns are narrowed,
// the other figures are dropped from the last to "to destination", then the text is narrowed
// further; room left over goes back to the text. 0 is no limit.
std::string table(std::span<const Evaluation> evaluations, std::size_t width = 0);

}  // namespace roadsim
