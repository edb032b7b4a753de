/*
 * Converts between Python's values and the engine's. Actions are checked before they become a key
 * or controls, and a bad one raises ValueError rather than being clamped or rounded. Loading a
 * scenario and looking up a family turn C++ failures into Python exceptions in the same way. The
 * remaining functions build the lane array, the dict of car figures and the shared dict keys.
 */
#include "common.hpp"

#include <pybind11/numpy.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "drive/scenario_files.hpp"
#include "engine/telemetry.hpp"

namespace roadsim::python {

// A ticked step that arrives gives 1 - 0.001 = 0.999, one that crashes -1.001, and one that goes
// on or runs out of time -0.001. A car that arrived at tick 0 gets the full 1.0, as no tick ran.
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

namespace {

[[noreturn]] void refuseKey(const std::string& given) {
    throw py::value_error("a keys action is an integer from 0 to 6 (0 no key, 1 W, 2 S, 3 E, 4 Q, "
                          "5 A, 6 D), not " + given);
}

char keyAt(long long action) {
    // The range is tested before the cast to an unsigned index, where -1 would become a huge
    // number.
    if (action < 0 || action >= static_cast<long long>(actionKeys.size())) refuseKey(std::to_string(action));
    return actionKeys[static_cast<std::size_t>(action)];
}

// A float of an array of actions (numpy's default dtype) names a key only when it is whole
// (2.0): a fraction is not cut to one, NaN is none.
char keyAt(double action) {
    // The range test is written as a negation so that NaN, for which every comparison is false, is
    // refused. 6.5 passes the range but differs from its floor, 6, and is refused too.
    if (!(action >= 0 && action < static_cast<double>(actionKeys.size())) || action != std::floor(action)) {
        refuseKey(py::repr(py::float_(action)));
    }
    return actionKeys[static_cast<std::size_t>(action)];
}

using Integers = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;

}  // namespace

char keyOf(py::handle action) {
    // Python's own int, as a loop passes it, without the conversion below.
    if (PyLong_CheckExact(action.ptr())) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(action.ptr(), &overflow);
        // An int too large for long long sets the flag instead of raising, and the -1 returned
        // with it must not be taken for the value.
        if (overflow != 0) refuseKey(py::repr(action));
        return keyAt(value);
    }
    // Takes numpy's integers and Python's bool, which is not exactly int, through their __index__.
    if (PyIndex_Check(action.ptr())) {
        const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(action.ptr()));
        int overflow = 0;
        const long long value = index ? PyLong_AsLongLongAndOverflow(index.ptr(), &overflow) : -1;
        if (!index || overflow != 0) {
            // A failed __index__ leaves a Python error pending; it is cleared before repr runs and
            // the ValueError replaces it.
            PyErr_Clear();
            refuseKey(py::repr(action));
        }
        return keyAt(value);
    }
    // A float, whole or not, as Python refuses it where it takes an index.
    refuseKey(py::repr(action));
}

std::vector<char> keysOf(py::handle actions, py::ssize_t count) {
    const py::array given = py::array::ensure(actions);
    // The placeholder kind is never acted on, since an input that cannot become an array is
    // refused by the shape check below.
    const char kind = given ? given.dtype().kind() : 'O';
    const bool integers = kind == 'i' || kind == 'u' || kind == 'b';
    if (!given || given.ndim() != 1 || given.shape(0) != count) {
        throw py::value_error("keys actions are an integer array of shape (" + std::to_string(count) + ",)");
    }
    // Only floats may go on from here besides integers and bools; strings, objects and complex
    // numbers are refused by dtype, even when count is 0.
    if (!integers && kind != 'f') refuseKey("an array of " + std::string(py::str(given.dtype())));
    std::vector<char> keys;
    keys.reserve(static_cast<std::size_t>(count));
    if (integers) {
        // Conversion to contiguous int64 lets data() be indexed directly, whatever the strides or
        // width given. An unsigned value too large for int64 wraps to a negative one, which keyAt
        // refuses.
        const Integers values = Integers::ensure(given);
        for (py::ssize_t i = 0; i < count; ++i) keys.push_back(keyAt(static_cast<long long>(values.data()[i])));
    } else {
        const Floats values = Floats::ensure(given);
        for (py::ssize_t i = 0; i < count; ++i) keys.push_back(keyAt(values.data()[i]));
    }
    return keys;
}

Controls controlsOf(const double* values) {
    for (int i = 0; i < 3; ++i) {
        // Only NaN and the infinities are refused here; the size of a value is not limited.
        if (!std::isfinite(values[i])) {
            throw py::value_error("a continuous action holds finite numbers");
        }
    }
    return {values[0], values[1], values[2]};
}

Controls controlsOf(py::handle action) {
    const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(action);
    // The number of elements counts, not the shape: a (1, 3) array passes as well as a list of
    // three.
    if (!values || values.size() != 3) {
        throw py::value_error("a continuous action is (throttle, brake, steering)");
    }
    return controlsOf(values.data());
}

Processor loadScenario(const std::string& path) {
    const std::string file = scenarioFiles(path).input;
    // Opening is tried before the reader runs, so a missing file becomes an OSError with its
    // errno, while what the reader itself throws becomes a ValueError below.
    if (const int error = openErrno(file); error != 0) {
        // OSError picks its subclass from errno: FileNotFoundError, PermissionError, ...
        errno = error;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, file.c_str());
        throw py::error_already_set();
    }
    try {
        return Loader(file).load();
    } catch (const std::runtime_error& error) {
        throw py::value_error(error.what());
    }
}

std::unique_ptr<Episode> loadEpisode(const std::string& path) {
    return std::make_unique<Episode>(loadScenario(path));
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
    // The array is new and in C order, so one pointer walks through all rows: lane 2 fills
    // elements 8 to 11.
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
