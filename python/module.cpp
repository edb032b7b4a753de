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
#include "learn/ego_observation.hpp"
#include "learn/registry.hpp"
#include "learn/progress_reward.hpp"
#include "learn/shaped_reward.hpp"
#include "learner_choice.hpp"
#include "parallel_env.hpp"
#include "scenario/family.hpp"
#include "scenario/loader.hpp"
#include "vector_env.hpp"
#include "world/gear.hpp"

// Runs when Python first imports the extension. The attributes set here are converted to Python
// objects at that moment, so assigning to one in Python does not change the engine. The directive
// opens roadsim::python only, which is why names of the engine itself carry the roadsim:: prefix.
PYBIND11_MODULE(_roadsim, m) {
    using namespace roadsim::python;
    m.doc() = "The roadsim engine stepped from Python; use the roadsim package.";
    // Python sees a subclass of RuntimeError, so a handler for either class catches it. The
    // standard exceptions need no such line: pybind11 itself turns std::invalid_argument into
    // ValueError and std::runtime_error into RuntimeError.
    py::register_exception<EpisodeOver>(m, "EpisodeOver", PyExc_RuntimeError);

    // The learner's choices, as every environment takes them; checked here, before any work.
    const auto choice = [](const std::string& observation, const std::string& reward, int vehicles,
                           int rays, double gamma) {
        // The factories below evaluate this as a constructor argument, so a wrong name, shape or
        // gamma throws before the environment's constructor is entered.
        return LearnerChoice(observation, reward, {.vehicles = vehicles, .rays = rays}, gamma);
    };
    // Left at its defaults, this shape supplies both the default arguments of the constructors and
    // the EGO_VEHICLES and EGO_RAYS constants, so the two agree. It has to stand before the class
    // bindings, which read it.
    const roadsim::EgoShape shape;

    // A factory stands in for Env's constructor because LearnerChoice is not registered as a
    // Python type: its settings arrive as five plain arguments and are put together here. The
    // py::arg names pair with the lambda's parameters by position, so a parameter added or moved
    // in one list must be added or moved in the other. None for screen_size arrives as an empty
    // optional.
    py::class_<Env>(m, "Env")
        .def(py::init([choice](const std::string& scenario, const std::string& family,
                               const roadsim::Family::Values& values, const std::string& action,
                               const std::string& renderMode, py::object reward,
                               std::optional<std::pair<int, int>> screenSize,
                               const std::string& observationType, const std::string& rewardType,
                               int vehicles, int rays, double gamma) {
                 // pybind11 takes over the unique_ptr, so the Env lives as long as its Python
                 // object.
                 return std::make_unique<Env>(scenario, family, values, action, renderMode,
                                              std::move(reward), screenSize,
                                              choice(observationType, rewardType, vehicles, rays, gamma));
             }),
             py::arg("scenario"), py::arg("family"), py::arg("family_params"), py::arg("action_type"),
             py::arg("render_mode"), py::arg("reward"), py::arg("screen_size"),
             py::arg("observation_type") = "raw", py::arg("reward_type") = "sparse",
             py::arg("ego_vehicles") = shape.vehicles, py::arg("ego_rays") = shape.rays,
             py::arg("gamma") = 0.99)
        .def("reset", &Env::reset, py::arg("seed") = py::none())
        .def("step", &Env::step, py::arg("action"), "Runs one tick; see roadsim.Env.step.")
        .def("render", &Env::render)
        .def("close", &Env::close)
        .def("cast_next", &Env::castNext, py::arg("path"))
        .def_property_readonly("screen_size", &Env::screenSize)
        .def_property_readonly("pause", &Env::pauseSeconds)
        .def_property_readonly("lanes", &Env::lanes)
        .def_property_readonly("car_parameters", &Env::carParameters)
        .def_property_readonly("time_limit", &Env::timeLimit)
        .def_property_readonly("potential", &Env::arrivalPotential)
        .def_property_readonly("scenario_text", &Env::scenarioText);

    // There is no observation_type argument here: the factory fixes it to "ego". The reward also
    // differs by default, "shaped" where Env and VectorEnv take "sparse". An empty render_mode is
    // the default and shows nothing.
    py::class_<ParallelEnv>(m, "ParallelEnv")
        .def(py::init([choice](const std::string& scenario, const std::string& family,
                               const roadsim::Family::Values& values, int worlds,
                               const std::string& action, int threads, const std::string& rewardType,
                               int vehicles, int rays, double gamma, const std::string& renderMode,
                               std::optional<std::pair<int, int>> screenSize) {
                 return std::make_unique<ParallelEnv>(scenario, family, values, worlds, action, threads,
                                                      choice("ego", rewardType, vehicles, rays, gamma),
                                                      renderMode, screenSize);
             }),
             py::arg("scenario"), py::arg("family"), py::arg("family_params"), py::arg("worlds"),
             py::arg("action_type"), py::arg("threads"), py::arg("reward_type") = "shaped",
             py::arg("ego_vehicles") = shape.vehicles, py::arg("ego_rays") = shape.rays,
             py::arg("gamma") = 0.99, py::arg("render_mode") = "",
             py::arg("screen_size") = py::none())
        .def("reset", &ParallelEnv::reset, py::arg("seeds") = py::none())
        .def("step", &ParallelEnv::step, py::arg("actions"), py::arg("seeds") = py::none())
        .def("render", &ParallelEnv::render)
        .def("close", &ParallelEnv::close)
        .def("crash_cause", &ParallelEnv::crashCause, py::arg("row"))
        .def_property_readonly("num_worlds", &ParallelEnv::worldCount)
        .def_property_readonly("num_cars", &ParallelEnv::carCount)
        .def_property_readonly("in_rows", &ParallelEnv::in)
        .def_property_readonly("active", &ParallelEnv::active)
        .def_property_readonly("over", &ParallelEnv::over)
        .def_property_readonly("outcomes", &ParallelEnv::outcomes)
        .def_property_readonly("ticks", &ParallelEnv::ticks)
        .def_property_readonly("pause", &ParallelEnv::pauseSeconds)
        .def_property_readonly("scenario_text", &ParallelEnv::scenarioText);

    // Two constructors share the class, and pybind11 tries them in this order until one accepts
    // the arguments. A list of paths fits the first; a family name with its values and num_envs
    // fits the second. A str is not accepted as a vector of strings, so a family name cannot be
    // taken for a list of one-letter paths. No binding here releases the GIL, so a method that
    // wants other Python threads to run meanwhile has to release it itself.
    py::class_<VectorEnv>(m, "VectorEnv")
        .def(py::init([choice](const std::vector<std::string>& scenarios, const std::string& action,
                               int threads, const std::string& observationType,
                               const std::string& rewardType, int vehicles, int rays, double gamma,
                               std::optional<int> batchSize) {
                 return std::make_unique<VectorEnv>(scenarios, action, threads,
                                                    choice(observationType, rewardType, vehicles, rays, gamma),
                                                    batchSize);
             }),
             py::arg("scenarios"), py::arg("action_type"), py::arg("threads"),
             py::arg("observation_type") = "raw", py::arg("reward_type") = "sparse",
             py::arg("ego_vehicles") = shape.vehicles, py::arg("ego_rays") = shape.rays,
             py::arg("gamma") = 0.99, py::arg("batch_size") = py::none())
        .def(py::init([choice](const std::string& family, const roadsim::Family::Values& values,
                               int count, const std::string& action, int threads,
                               const std::string& observationType, const std::string& rewardType,
                               int vehicles, int rays, double gamma, std::optional<int> batchSize) {
                 return std::make_unique<VectorEnv>(family, values, count, action, threads,
                                                    choice(observationType, rewardType, vehicles, rays, gamma),
                                                    batchSize);
             }),
             py::arg("family"), py::arg("family_params"), py::arg("num_envs"), py::arg("action_type"),
             py::arg("threads"), py::arg("observation_type") = "raw", py::arg("reward_type") = "sparse",
             py::arg("ego_vehicles") = shape.vehicles, py::arg("ego_rays") = shape.rays,
             py::arg("gamma") = 0.99, py::arg("batch_size") = py::none())
        .def("reset", &VectorEnv::reset, py::arg("seeds") = py::none(), py::arg("mask") = py::none())
        .def("step", &VectorEnv::step, py::arg("actions"))
        .def("draw_seeds_with", &VectorEnv::drawSeedsWith, py::arg("draw"), py::arg("ahead"))
        .def("take_seed", &VectorEnv::takeSeed, py::arg("i"))
        .def("forget_seeds", &VectorEnv::forgetSeeds, py::arg("i"))
        .def_property_readonly("scenario_seeds", &VectorEnv::scenarioSeeds)
        .def("async_reset", &VectorEnv::asyncReset, py::arg("seeds") = py::none())
        .def("send", &VectorEnv::send, py::arg("actions"), py::arg("env_ids"))
        .def("recv", &VectorEnv::recv)
        .def("arrays", &VectorEnv::arrays)
        .def_property_readonly("endings", &VectorEnv::endings)
        .def_property_readonly("crashes", &VectorEnv::crashes)
        .def("lanes", &VectorEnv::lanes, py::arg("i"))
        .def("car_parameters", &VectorEnv::carParameters, py::arg("i"))
        .def("time_limit", &VectorEnv::timeLimit, py::arg("i"))
        .def_property_readonly("num_envs", &VectorEnv::size);

    // The one check of a keys action, for the Python side that takes actions one by one.
    m.def("key_of", [](py::handle action) { return static_cast<int>(keyOf(action)); }, py::arg("action"));

    // Each family by name: its description and its parameters, each with its default, bounds,
    // whether it takes only whole numbers, and its description.
    m.def("families", [] {
        // Built anew on each call, so a caller may change the result without touching later ones.
        // The nesting is family name, then "parameters", then parameter name, then a field such as
        // "max". Python dicts keep insertion order, so both levels list their names in the
        // engine's order.
        py::dict all;
        for (const roadsim::Family& family : roadsim::Family::all()) {
            py::dict parameters;
            for (const roadsim::Family::Parameter& p : family.getParameters()) {
                // The values come in as double. For a whole parameter 3.0 becomes the int 3,
                // otherwise it stays the float 3.0, so Python users see which type is meant. The
                // return type is spelled out because the two branches return different types,
                // which the compiler would not deduce.
                const auto number = [&p](double value) -> py::object {
                    if (p.whole) return py::int_(static_cast<long long>(value));
                    return py::float_(value);
                };
                py::dict parameter;
                parameter["default"] = number(p.defaultValue);
                parameter["min"] = number(p.min);
                parameter["max"] = number(p.max);
                parameter["whole"] = p.whole;
                parameter["description"] = p.meaning;
                parameters[py::str(p.name)] = parameter;
            }
            py::dict entry;
            entry["description"] = family.getSummary();
            entry["parameters"] = parameters;
            all[py::str(family.getName())] = entry;
        }
        return all;
    });

    // Action i of the "keys" action type presses KEYS[i] ("" is no key); KEY_NONE, KEY_W, ...
    py::list keys;
    // An action is a position in actionKeys, and KEYS and the KEY_ constants are filled from the
    // same index, so they agree. Reordering actionKeys would change what the action numbers of
    // existing Python code press.
    for (std::size_t i = 0; i < actionKeys.size(); ++i) {
        const char key = actionKeys[i];
        // The key 0 needs its own case: a string of one such character would have length 1 and
        // hold a NUL, not be empty.
        keys.append(key == 0 ? std::string() : std::string(1, key));
        const std::string name = key == 0 ? "NONE" : std::string(1, static_cast<char>(std::toupper(key)));
        // For the key 'w' the name is "W" and the attribute KEY_W. The joined string is a
        // temporary, but it lives until the end of the statement, so its c_str() is still valid
        // when the attribute is set.
        m.attr(("KEY_" + name).c_str()) = i;
    }
    // Gathered in a list, published as a tuple, so Python code cannot alter it in place.
    m.attr("KEYS") = py::tuple(keys);
    // info["outcome"] names; a VectorEnv's outcomes index this.
    py::list outcomes;
    // Order matters: for an EpisodeOutcome value to find its name, the names must stand as the
    // enum counts, Running 0, Arrived 1, Crashed 2, TimeLimit 3.
    for (const py::str& outcome : names().outcomes) outcomes.append(outcome);
    m.attr("OUTCOMES") = py::tuple(outcomes);
    // The columns of observation["car"], observation["destination"] and each vehicle row.
    const auto fields = [](const auto& names) {
        // The parameter is generic because the name arrays differ in length and so in type: six
        // names for the car and a vehicle, three for the destination.
        py::list list;
        for (const char* name : names) list.append(name);
        return py::tuple(list);
    };
    // These arrays also give the column counts that the C++ side uses. Episode::observe() writes
    // each column by its own index, however, so a name added or moved there needs the matching
    // change in observe().
    m.attr("CAR_FIELDS") = fields(carFieldNames);
    m.attr("DESTINATION_FIELDS") = fields(destinationFieldNames);
    m.attr("VEHICLE_FIELDS") = fields(vehicleFieldNames);
    // Cast to int because a Gear value would need a registered Python type, and this module
    // registers none.
    m.attr("GEAR_NEUTRAL") = static_cast<int>(roadsim::Gear::Neutral);
    m.attr("GEAR_FORWARD") = static_cast<int>(roadsim::Gear::Forward);
    m.attr("GEAR_REVERSE") = static_cast<int>(roadsim::Gear::Reverse);
    // The largest speed the reader accepts, forward or reverse.
    m.attr("MAX_SPEED") = roadsim::Loader::maxSpeed;
    // The vehicle block has this many rows whatever the car sees: observe() leaves out vehicles
    // beyond them and marks the filled rows with 1 in the mask.
    m.attr("VEHICLE_ROWS") = vehicleRows;
    m.attr("ARRIVAL_REWARD") = arrivalReward;
    m.attr("CRASH_REWARD") = crashReward;
    m.attr("TICK_COST") = tickCost;
    // The "ego" observation: its default shape, its ranges and the fields of its blocks.
    m.attr("EGO_VEHICLES") = shape.vehicles;
    m.attr("EGO_RAYS") = shape.rays;
    m.attr("MAX_EGO_VEHICLES") = roadsim::maxEgoVehicles;
    m.attr("MAX_EGO_RAYS") = roadsim::maxEgoRays;
    m.attr("EGO_SIGHT_RANGE") = roadsim::egoSightRange;
    m.attr("EGO_SPEED_RANGE") = roadsim::egoSpeedRange;
    m.attr("EGO_DESTINATION_RANGE") = roadsim::egoDestinationRange;
    m.attr("EGO_DESTINATION_NEAR") = roadsim::egoDestinationNear;
    m.attr("EGO_SIZE_RANGE") = roadsim::egoSizeRange;
    m.attr("EGO_CAR_FIELDS") = roadsim::egoCarFields;
    m.attr("EGO_DESTINATION_FIELDS") = roadsim::egoDestinationFields;
    m.attr("EGO_VEHICLE_FIELDS") = roadsim::egoVehicleFields;
    // Gives the same number as LearnerChoice::egoFloats() for that shape, without an environment
    // having to exist. The braces fill EgoShape by position, so this relies on vehicles being
    // declared before rays.
    m.def("ego_size", [](int vehicles, int rays) { return roadsim::egoSize({vehicles, rays}); },
          py::arg("vehicles"), py::arg("rays"));
    // The "shaped" reward's potential: its weights and range.
    m.attr("APPROACH_WEIGHT") = roadsim::approachWeight;
    m.attr("SETTLE_WEIGHT") = roadsim::settleWeight;
    m.attr("APPROACH_RANGE") = roadsim::approachRange;
    // The "progress" reward's.
    m.attr("PROGRESS_WEIGHT") = roadsim::progressWeight;
    m.attr("PROGRESS_RANGE") = roadsim::progressRange;
    m.attr("SETTLE_RANGE") = roadsim::settleRange;
    // Fixed when the extension is compiled, so it tells the version of the built binary.
    m.attr("__version__") = ROADSIM_VERSION;
}
