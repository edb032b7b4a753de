#pragma once
// Told where the reader found each value and what it made of it, for tools that point into a
// scenario file (a checker that reports line and column). The reader reads the same without one.

#include <cstdint>
#include <functional>
#include <ios>

namespace roadsim {

enum class ScenarioSection { TimeLimit, Lanes, TrafficSigns, Car, Vehicles };

// What a token is read for: its section, its record counted from 1 (0 for the time limit and
// for a section's count) and the field's name ("count", "x", "heading y", "speed", ...).
struct ScenarioField {
    ScenarioSection section;
    std::uint64_t record;
    const char* name;
};

struct LoaderObserver {
    // A token for `field` starts at byte offset `begin` (after the white space before it) and
    // ends just before `end`; `end` is -1 when the read failed there (bad token or end of file).
    std::function<void(const ScenarioField& field, std::streamoff begin, std::streamoff end)> token;
    // The value read for `field` lay outside its range and was pulled to `kept`.
    std::function<void(const ScenarioField& field, double read, double kept)> clamped;
};

}  // namespace roadsim
