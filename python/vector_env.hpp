#pragma once
// Many episodes stepped in one call, on a pool of threads without the GIL. Results are written
// into arrays that this object owns and hands out again on every call.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common.hpp"
#include "episode.hpp"
#include "work_pool.hpp"

namespace roadsim::python {

class VectorEnv {
public:
    VectorEnv(const std::vector<std::string>& scenarios, const std::string& action, int threads);

    py::tuple reset();
    py::tuple step(py::handle given);
    int size() const { return static_cast<int>(episodes.size()); }

private:
    // Held through a reset or a step: the episodes, the pool and the arrays serve one call at a
    // time, and a call from a second thread meanwhile is refused rather than mixed in.
    std::unique_lock<std::mutex> enter();
    // Writes episode i's observation, flags and reward; `stepped` false for a reset.
    void record(int i, bool ticked, bool stepped);

    struct Buffers {
        double* car;
        double* destination;
        double* vehicles;
        std::int8_t* mask;
        double* rewards;
        bool* terminated;
        bool* truncated;
        std::int64_t* ticks;
        std::int8_t* outcomes;
    };

    std::vector<std::unique_ptr<Episode>> episodes;
    ActionType actions;
    WorkPool pool;
    py::array_t<double> car, destination, vehicles;
    py::array_t<std::int8_t> mask;
    py::array_t<double> rewards;
    py::array_t<bool> terminated, truncated;
    py::array_t<std::int64_t> ticks;
    py::array_t<std::int8_t> outcomes;
    // Per episode, the vehicle rows that its last observation may have filled.
    std::vector<int> filled;
    Buffers out{};
    py::dict observations;
    py::dict infos;
    std::mutex busy;
};

}  // namespace roadsim::python
