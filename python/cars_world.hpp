#pragma once
// One world of several cars, every car driven from outside, a tick per step: what Episode is
// for the one car, for each car of a world at once. Each car ends on its own (CarsTickLoop);
// the step that ends a car reports its ending, and the car takes no part in later steps.

#include <cstdint>
#include <optional>
#include <vector>

#include "drive/driver.hpp"
#include "engine/cars_tick_loop.hpp"
#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "episode.hpp"
#include "learn/ego_observation.hpp"
#include "learn/registry.hpp"
#include "world/vehicle.hpp"

namespace roadsim::python {

class CarsWorld {
public:
    explicit CarsWorld(Processor scenario);
    CarsWorld(const CarsWorld&) = delete;
    CarsWorld& operator=(const CarsWorld&) = delete;

    // The scenario as read, at tick 0, every car in.
    void reset();
    // The same with `next` as the scenario from now on (with as many cars).
    void reset(Processor next);
    // One step: the cars still driving take keys[i] (when given) or controls[i] and the world
    // moves one tick; a car that ended at tick 0 only reports its ending. Only while !over().
    void step(const char* keys, const Controls* controls);

    std::size_t carCount() const { return seats.size(); }
    // Whether car i takes part in the next step: it is in, or its ending is not reported yet.
    bool in(std::size_t i) const { return seats[i].in; }
    // Whether car i took part in the last step.
    bool stepped(std::size_t i) const { return seats[i].stepped; }
    // Whether a tick moved car i in the last step.
    bool ticked(std::size_t i) const { return seats[i].ticked; }
    EpisodeOutcome outcome(std::size_t i) const { return seats[i].outcome; }
    // Every car's ending has been reported: only reset() may follow.
    bool over() const;
    std::int32_t getTick() const { return loop->getTick(); }
    // Car i's "ego" observation of this tick.
    void observeEgo(std::size_t i, const EgoShape& shape, float* out) const;
    // The potential of car i's state that `reward` takes differences of.
    double potential(std::size_t i, RewardType reward) const;
    const CrashCause& crashCause(std::size_t i) const { return seats[i].cause; }
    // The lowest-numbered car still in (or ended in the last step) with a State, for the
    // renderer.
    std::optional<std::size_t> shown() const;
    // Car i's State of this tick; none once its time is up.
    const State* state(std::size_t i) const { return seats[i].state ? &*seats[i].state : nullptr; }
    const Processor& getProcessor() const { return processor; }

private:
    struct Seat {
        std::optional<State> state;
        std::vector<Vehicle> seenAtEnd;
        Driver driver{RunMode::Manual, Driver::programControlStep};
        EpisodeOutcome outcome = EpisodeOutcome::Running;
        CrashCause cause;
        bool in = true;
        bool stepped = false;
        bool ticked = false;
    };
    void judge();

    Processor scenario;
    Processor processor;
    std::optional<CarsTickLoop> loop;
    std::vector<Seat> seats;
};

}  // namespace roadsim::python
