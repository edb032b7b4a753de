// Several driven cars in one world, stepped by the engine's loop of several with every car
// driven from outside (full throttle, the controls an agent would set): agent-steps a second, for
// 2 and 4 cars of the crossing family. The one-car figure on the same road is the reference.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "engine/cars_tick_loop.hpp"
#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "scenario/family.hpp"
#include "world/gear.hpp"

namespace roadsim {
namespace {

void carsTick(benchmark::State& bench) {
    const auto cars = static_cast<double>(bench.range(0));
    const Processor prototype = Family::find("crossing")->generate(7, {{"cars", cars}, {"density", 1}});
    std::int64_t agentSteps = 0;
    for (auto _ : bench) {
        Processor world = prototype;
        CarsTickLoop loop(world);
        while (loop.hasTick()) {
            loop.begin();
            for (std::size_t i = 0; i < world.carCount(); ++i) {
                if (!loop.inTick(i)) continue;
                State state = loop.state(i);
                state.getCar().setGear(Gear::Forward);
                state.getCar().setThrottle(0.2);
                ++agentSteps;
            }
            loop.end();
        }
        benchmark::DoNotOptimize(world.carAt(0).getLocation());
    }
    bench.counters["agent_steps_per_s"] = benchmark::Counter(static_cast<double>(agentSteps), benchmark::Counter::kIsRate);
}
BENCHMARK(carsTick)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace roadsim
