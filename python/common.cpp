/*
 * Turns Python values into the types the simulator works with, and its figures back into arrays
 * and dicts. Actions, scenario paths and family parameters are checked here, and C++ exceptions of
 * expected kinds become a Python ValueError with the message kept. Episode loading tests that the
 * file opens before reading it, so an OSError and a parse failure stay apart.
 */
#include "common.hpp"

#include <pybind11/numpy.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "drive/scenario_files.hpp"
#include "engine/telemetry.hpp"

namespace roadsim::python {

// An arrival on a driven tick gives 1 - 0.001 = 0.999 and a crash -1.001. An ending at tick 0
// costs no tick, and a time limit adds nothing of its own.
double defaultReward(EpisodeOutcome outcome, bool ticked) {
    double reward = ticked ? -tickCost : 0.0;
    if (outcome == EpisodeOutcome::Arrived) reward += arrivalReward;
    if (outcome == EpisodeOutcome::Crashed) reward += crashReward;
    return reward;
}

ActionType actionType(const std::string& name) {
    if (name == "keys") return ActionType::Keys;
    if (name == "continuous") return ActionType::Continuous;
    throw py::value_error("action_type must be \"keys\" or \"continuous\", not \"" + name + "\"");
}

char keyOf(long action) {
    // Tested while still signed, since the cast below would turn -1 into a huge index.
    if (action < 0 || action >= static_cast<long>(actionKeys.size())) {
        throw py::value_error("a keys action is an integer from 0 to 6, not " +
                              std::to_string(action));
    }
    return actionKeys[static_cast<std::size_t>(action)];
}

Controls controlsOf(const double* values) {
    // Only NaN and infinities are refused here; the size of a value is not limited.
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(values[i])) {
            throw py::value_error("a continuous action holds finite numbers");
        }
    }
    return {values[0], values[1], values[2]};
}

Controls controlsOf(py::handle action) {
    // ensure converts lists and integer arrays too, and gives an empty handle instead of throwing
    // when it cannot. The size counts elements over all dimensions, so a 1 by 3 array passes.
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(action);
    if (!values || values.size() != 3) {
        throw py::value_error("a continuous action is (throttle, brake, steering)");
    }
    return controlsOf(values.data());
}

std::unique_ptr<Episode> loadEpisode(const std::string& path) {
    const std::string file = scenarioFiles(path).input;
    if (const int error = openErrno(file); error != 0) {
        // OSError picks its subclass from errno: FileNotFoundError, PermissionError, ...
        errno = error;
        // The call reads errno, so it has to follow the assignment directly.
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, file.c_str());
        throw py::error_already_set();
    }
    try {
        return std::make_unique<Episode>(file);
    } catch (const std::runtime_error& error) {
        throw py::value_error(error.what());
    }
}

FamilySource familySource(const std::string& name, const Family::Values& values) {
    const Family* family = Family::find(name);
    if (family == nullptr) {
        throw py::value_error("no family \"" + name + "\"; roadsim.families() lists them");
    }
    try {
        // Values are checked as the family's generator takes them; one draw checks them all.
        family->generate(0, values);
    } catch (const std::invalid_argument& error) {
        throw py::value_error(error.what());
    }
    return {family, values};
}

const Names& names() {
    // Never destroyed, since Python objects cannot outlive the interpreter.
    static const Names* const made = new Names();
    return *made;
}

py::array_t<double> lanesOf(const Processor& processor) {
    const std::vector<Lane>& all = Telemetry::road(processor).getLanes();
    py::array_t<double> out({static_cast<py::ssize_t>(all.size()), py::ssize_t{4}});
    // A fresh array is contiguous in row order, so one moving pointer fills it: the lane at index
    // 2 starts at element 8.
    double* row = out.mutable_data();
    for (const Lane& lane : all) {
        *row++ = lane.getLocation().x;
        *row++ = lane.getLocation().y;
        *row++ = lane.getDirection().x;
        *row++ = lane.getDirection().y;
    }
    return out;
}

py::dict carParametersOf(const Processor& processor) {
    const CarParameters& p = Telemetry::parameters(Telemetry::car(processor));
    py::dict out;
    out["size"] = p.size;
    out["visible_range"] = p.visibleRange;
    out["min_speed"] = p.minSpeed;
    out["forward_max_speed"] = p.forwardMaxSpeed;
    out["reverse_max_speed"] = p.reverseMaxSpeed;
    out["forward_acceleration"] = p.forwardAccelerationRate;
    out["reverse_acceleration"] = p.reverseAccelerationRate;
    out["deceleration"] = p.decelerationRate;
    out["rotation_rate"] = p.rotationRate;
    return out;
}

}  // namespace roadsim::python
