// One tick of the engine on the largest scenario, against the floor that every tick pays:
// refilling the visible list with copies of all 100 vehicles. Goal: a tick costs at most
// twice the floor.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "engine/processor.hpp"
#include "largest_scenario.hpp"
#include "scenario/loader.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

constexpr int ticksPerRun = 1000;

Processor loadLargest() {
    const std::filesystem::path path = bench::writeLargestScenario(ticksPerRun);
    Processor processor = Loader(path.string()).load();
    std::filesystem::remove(path);
    return processor;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both figures come from the same iterations, interleaved, so that a busy machine slows
// them alike and the ratio stays meaningful.
void tickAgainstFloor(benchmark::State& state) {
    const Processor prototype = loadLargest();
    const std::vector<Vehicle>& all = TestAccess::vehicles(prototype);
    std::vector<Vehicle> reused;
    reused.reserve(all.size());
    const TickCallback goOn = [](State& tick) {
        benchmark::DoNotOptimize(tick.getVisibleVehicles().size());
        return true;
    };

    double runSeconds = 0;
    double floorSeconds = 0;
    bool everyVehicleSeen = true;
    for (auto _ : state) {
        Processor processor = prototype;
        auto start = std::chrono::steady_clock::now();
        processor.run(goOn, std::chrono::milliseconds(0));
        const double run = secondsSince(start);

        start = std::chrono::steady_clock::now();
        for (int tick = 0; tick < ticksPerRun; ++tick) {
            reused.clear();
            for (const Vehicle& vehicle : all) reused.push_back(vehicle);
            benchmark::DoNotOptimize(reused.data());
            benchmark::ClobberMemory();
        }
        floorSeconds += secondsSince(start);
        runSeconds += run;
        state.SetIterationTime(run);

        std::vector<Vehicle> visible;
        processor.updateVisibleVehicles(visible);
        everyVehicleSeen = everyVehicleSeen && visible.size() == all.size() && processor.isCarValid();
    }
    if (!everyVehicleSeen) state.SkipWithError("the scenario lost sight of a vehicle or crashed");

    const double ticks = static_cast<double>(state.iterations()) * ticksPerRun;
    state.counters["ns_per_tick"] = runSeconds / ticks * 1e9;
    state.counters["floor_ns"] = floorSeconds / ticks * 1e9;
    state.counters["ratio"] = runSeconds / floorSeconds;
}
BENCHMARK(tickAgainstFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace roadsim
