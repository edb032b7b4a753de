#pragma once
// One run of a scenario stepped from outside, a tick per step: the engine's own tick loop with
// each tick's controls given by the caller, as a Gymnasium-style environment steps it. In a
// scenario of several cars the caller drives the first, the built-in driver the others, as in
// the terminal program (runFirstAmongCars).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drive/controls.hpp"
#include "drive/driver.hpp"
#include "drive/outcome.hpp"
#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "engine/cars_tick_loop.hpp"
#include "engine/tick_loop.hpp"
#include "learn/ego_observation.hpp"
#include "learn/registry.hpp"
#include "scenario/loader.hpp"
#include "world/car.hpp"
#include "world/vehicle.hpp"

namespace roadsim::python {

enum class EpisodeOutcome : std::int8_t { Running = 0, Arrived = 1, Crashed = 2, TimeLimit = 3 };

// The columns of the observation's arrays, as Python users read them.
inline constexpr std::array<const char*, 6> carFieldNames{"x", "y", "heading_x", "heading_y", "speed", "gear"};
inline constexpr std::array<const char*, 3> destinationFieldNames{"x", "y", "size"};
inline constexpr std::array<const char*, 6> vehicleFieldNames{"x", "y", "heading_x", "heading_y", "speed", "size"};
inline constexpr int carFields = static_cast<int>(carFieldNames.size());
inline constexpr int destinationFields = static_cast<int>(destinationFieldNames.size());
inline constexpr int vehicleFields = static_cast<int>(vehicleFieldNames.size());
inline constexpr int vehicleRows = static_cast<int>(Loader::maxRecordCount);

// Where one observation is written.
struct ObservationOut {
    double* car;
    double* destination;
    double* vehicles;  // vehicleRows x vehicleFields, row-major
    std::int8_t* mask;
};

class Episode {
public:
    // Reads the scenario; throws std::runtime_error "Cannot parse ..." as the program's reader does.
    explicit Episode(const std::string& scenarioFile);
    // A scenario made elsewhere, such as one drawn from a family.
    explicit Episode(Processor scenario);
    Episode(const Episode&) = delete;
    Episode& operator=(const Episode&) = delete;

    // Back to the scenario as read, at tick 0 with the key table's drive direction unset.
    void reset();
    // The same with `next` as the scenario from now on.
    void reset(Processor next);
    // One tick with these controls. An episode that is over at tick 0 (arrived standing still, or
    // a time limit of 0 or less) moves nothing in its one step, which only reports the ending.
    // Returns whether a tick ran. Only while !finished().
    bool stepKey(char key);
    bool stepControls(const Controls& controls);

    EpisodeOutcome getOutcome() const { return outcome; }
    // The step that reported the ending has been made: only reset() may follow.
    bool finished() const { return endReported; }
    // How many ticks have run; the observation shows the State of this tick.
    std::int32_t getTick() const;
    // Zeroes rows [written, rowsToClear) of the vehicle rows: rows an earlier observation may
    // have filled. Returns the number of rows written.
    int observe(const ObservationOut& out, int rowsToClear) const;
    // Writes the "ego" observation of this tick (see learn/ego_observation.hpp).
    void observeEgo(const EgoShape& shape, float* out) const;
    // The potential of the car's state that `reward` takes differences of (see learn/registry.hpp).
    double potential(RewardType reward) const;
    // Why the run stopped, when it stopped on a crash; as roadsim-eval reports it.
    const CrashCause& getCrashCause() const { return cause; }
    // The tick's State as the terminal program's renderer sees it; empty once the time is up.
    const State* state() const { return current ? &*current : nullptr; }
    const Processor& getProcessor() const { return processor; }
    // The scenario as read (or made), at its start.
    const Processor& getScenario() const { return scenario; }

private:
    // The vehicles the car sees at this tick.
    const std::vector<Vehicle>& seen() const { return current ? current->getVisibleVehicles() : seenAtEnd; }
    template <typename SetControls>
    bool step(SetControls&& setControls);
    void judge();

    Processor scenario;  // as read, for reset
    Processor processor;
    // One of the two: the one car's loop, or the loop of several.
    std::optional<TickLoop> loop;
    std::optional<CarsTickLoop> cars;
    std::optional<State> current;
    // What the car sees when the time is up, where no tick's State exists.
    std::vector<Vehicle> seenAtEnd;
    Driver driver;
    EpisodeOutcome outcome = EpisodeOutcome::Running;
    CrashCause cause;
    bool endReported = false;
};

}  // namespace roadsim::python
