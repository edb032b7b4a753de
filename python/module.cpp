// roadsim._roadsim: the engine behind a Gymnasium-style interface. The Python package roadsim
// wraps these classes with their spaces and takes its constants from here.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common.hpp"
#include "env.hpp"
#include "episode.hpp"
#include "scenario/loader.hpp"
#include "vector_env.hpp"
#include "world/gear.hpp"

PYBIND11_MODULE(_roadsim, m) {
    using namespace roadsim::python;
    m.doc() = "The roadsim engine stepped from Python; use the roadsim package.";
    py::register_exception<EpisodeOver>(m, "EpisodeOver", PyExc_RuntimeError);

    py::class_<Env>(m, "Env")
        .def(py::init<const std::string&, const std::string&, const std::string&, py::object,
                      std::optional<std::pair<int, int>>>(),
             py::arg("scenario"), py::arg("action_type"), py::arg("render_mode"), py::arg("reward"),
             py::arg("screen_size"))
        .def("reset", &Env::reset)
        .def("step", &Env::step)
        .def("render", &Env::render)
        .def("close", &Env::close)
        .def_property_readonly("screen_size", &Env::screenSize)
        .def_property_readonly("pause", &Env::pauseSeconds)
        .def_property_readonly("lanes", &Env::lanes)
        .def_property_readonly("car_parameters", &Env::carParameters)
        .def_property_readonly("time_limit", &Env::timeLimit);

    py::class_<VectorEnv>(m, "VectorEnv")
        .def(py::init<const std::vector<std::string>&, const std::string&, int>(),
             py::arg("scenarios"), py::arg("action_type"), py::arg("threads"))
        .def("reset", &VectorEnv::reset)
        .def("step", &VectorEnv::step)
        .def_property_readonly("num_envs", &VectorEnv::size);

    // Action i of the "keys" action type presses KEYS[i] ("" is no key); KEY_NONE, KEY_W, ...
    py::list keys;
    for (std::size_t i = 0; i < actionKeys.size(); ++i) {
        const char key = actionKeys[i];
        keys.append(key == 0 ? std::string() : std::string(1, key));
        const std::string name = key == 0 ? "NONE" : std::string(1, static_cast<char>(std::toupper(key)));
        m.attr(("KEY_" + name).c_str()) = i;
    }
    m.attr("KEYS") = py::tuple(keys);
    // info["outcome"] names; a VectorEnv's outcomes index this.
    py::list outcomes;
    for (const py::str& outcome : names().outcomes) outcomes.append(outcome);
    m.attr("OUTCOMES") = py::tuple(outcomes);
    // The columns of observation["car"], observation["destination"] and each vehicle row.
    const auto fields = [](const auto& names) {
        py::list list;
        for (const char* name : names) list.append(name);
        return py::tuple(list);
    };
    m.attr("CAR_FIELDS") = fields(carFieldNames);
    m.attr("DESTINATION_FIELDS") = fields(destinationFieldNames);
    m.attr("VEHICLE_FIELDS") = fields(vehicleFieldNames);
    m.attr("GEAR_NEUTRAL") = static_cast<int>(roadsim::Gear::Neutral);
    m.attr("GEAR_FORWARD") = static_cast<int>(roadsim::Gear::Forward);
    m.attr("GEAR_REVERSE") = static_cast<int>(roadsim::Gear::Reverse);
    // The largest speed the reader accepts, forward or reverse.
    m.attr("MAX_SPEED") = roadsim::Loader::maxSpeed;
    m.attr("VEHICLE_ROWS") = vehicleRows;
    m.attr("ARRIVAL_REWARD") = arrivalReward;
    m.attr("CRASH_REWARD") = crashReward;
    m.attr("TICK_COST") = tickCost;
    m.attr("__version__") = ROADSIM_VERSION;
}
