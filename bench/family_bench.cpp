// Scenarios generated per second, for every family at its defaults: the scenario alone, and
// written out as text besides (what roadsim-eval --generate does before the file system).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "scenario/family.hpp"
#include "scenario/writer.hpp"

namespace {

void generate(benchmark::State& state, const roadsim::Family* family, bool write) {
    std::uint64_t seed = 0;
    for (auto _ : state) {
        roadsim::Processor world = family->generate(seed++);
        if (write) {
            std::string text = roadsim::scenarioText(world);
            benchmark::DoNotOptimize(text);
        }
        benchmark::DoNotOptimize(world);
    }
    state.SetItemsProcessed(state.iterations());
}

const int registered = [] {
    for (const roadsim::Family& family : roadsim::Family::all()) {
        benchmark::RegisterBenchmark(("generate/" + family.getName()).c_str(), generate, &family, false);
        benchmark::RegisterBenchmark(("generate_and_write/" + family.getName()).c_str(), generate, &family, true);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
