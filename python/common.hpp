#pragma once
// What both environments share: how Python's actions become a tick's controls, the default
// reward, the scenario a path names, and the keys of the dicts they hand out.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "drive/driver.hpp"
#include "drive/outcome.hpp"
#include "episode.hpp"
#include "scenario/family.hpp"

namespace roadsim::python {

namespace py = pybind11;

// Action 0 is no key; 1 to 6 the keys of the key table.
inline constexpr const std::array<char, 7>& actionKeys = Driver::keys;

inline constexpr double arrivalReward = 1.0;
inline constexpr double crashReward = -1.0;
inline constexpr double tickCost = 0.001;

// The reward of a step that ended in `outcome`; `ticked` whether a tick ran.
double defaultReward(EpisodeOutcome outcome, bool ticked);

enum class ActionType { Keys, Continuous };

// "keys" or "continuous"; anything else is a ValueError.
ActionType actionType(const std::string& name);
// The key of a keys action: an integer (Python's or numpy's) from 0 to 6; anything else (7, a
// float, NaN) is a ValueError naming the keys.
char keyOf(py::handle action);
// The keys of `count` keys actions, an array of shape (count,) (a list too) of integers, or of
// floats that are whole (numpy's default dtype, as np.zeros makes): 3.9 is not cut to a key,
// NaN is none; each refused as keyOf refuses one.
std::vector<char> keysOf(py::handle actions, py::ssize_t count);
// (throttle, brake, steering); a ValueError unless all three are finite.
Controls controlsOf(const double* values);
Controls controlsOf(py::handle action);

// A step after the step that reported the episode's end.
struct EpisodeOver : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The scenario of an input.txt path or of a directory holding one. A file that cannot be
// opened raises OSError (FileNotFoundError when it is not there); the reader's "Cannot
// parse ..." becomes a ValueError with the same message.
Processor loadScenario(const std::string& path);
// The same as an Episode.
std::unique_ptr<Episode> loadEpisode(const std::string& path);

// A family with parameter values it accepts: where an environment draws its scenarios from.
struct FamilySource {
    const Family* family;
    Family::Values values;

    Processor generate(std::uint64_t seed) const { return family->generate(seed, values); }
};

// The family of that name with these values. A ValueError names a family that does not exist,
// or gives the family's own message for a parameter it does not have or a value it refuses.
FamilySource familySource(const std::string& name, const Family::Values& values);

// The scenario's figures that both environments show: its lanes (x, y, length, width each) and
// its car's fixed figures by name.
py::array_t<double> lanesOf(const Processor& processor);
py::dict carParametersOf(const Processor& processor);

// Keys of the observation and info dicts, made once: a step builds two dicts.
struct Names {
    py::str car{"car"};
    py::str destination{"destination"};
    py::str vehicles{"vehicles"};
    py::str vehicleMask{"vehicle_mask"};
    py::str tick{"tick"};
    py::str outcome{"outcome"};
    py::str reason{"reason"};
    // Indexed by EpisodeOutcome; the endings named as roadsim-eval names them.
    std::array<py::str, 4> outcomes{py::str("running"), py::str(outcomeName(OutcomeKind::Arrived)),
                                    py::str(outcomeName(OutcomeKind::Crashed)),
                                    py::str(outcomeName(OutcomeKind::TimeLimit))};
};

// Lives as long as the interpreter.
const Names& names();

}  // namespace roadsim::python
