// Reading the largest accepted scenario. Goal: well under 1 ms.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "largest_scenario.hpp"
#include "scenario/loader.hpp"

namespace roadsim {
namespace {

void loadLargestScenario(benchmark::State& state) {
    const std::filesystem::path path = bench::writeLargestScenario(1000);
    for (auto _ : state) {
        Processor processor = Loader(path.string()).load();
        benchmark::DoNotOptimize(processor);
    }
    std::filesystem::remove(path);
}
BENCHMARK(loadLargestScenario)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace roadsim
