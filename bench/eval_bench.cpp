// Judging a run costs little beside running it: the largest scenario for 10,000 ticks, evaluated
// (the program's driver, the outcome, the path and the nearest vehicle), against the engine's own
// run with an empty callback. Goal: a ratio of at most 1.2.
//
// Driven by keys with an empty script the car stands still, as with the empty callback, so both
// runs see the same world and the ratio is the evaluation's own cost. The built-in driver moves
// the car, which keeps more vehicles in sight and so costs the engine itself more: shown too.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "eval/evaluation.hpp"
#include "largest_scenario.hpp"
#include "scenario/loader.hpp"

namespace roadsim {
namespace {

constexpr int ticks = 10000;

Processor loadLargest() {
    const std::filesystem::path path = bench::writeLargestScenario(ticks);
    Processor processor = Loader(path.string()).load();
    std::filesystem::remove(path);
    return processor;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both from the same iterations, interleaved, so that a busy machine slows them alike.
void evaluationAgainstEngine(benchmark::State& state) {
    const auto mode = static_cast<RunMode>(state.range(0));
    const Processor prototype = loadLargest();
    const TickCallback empty = [](State&) { return true; };
    double engineSeconds = 0;
    double evaluationSeconds = 0;
    bool ranToTheEnd = true;
    for (auto _ : state) {
        Processor engine = prototype;
        auto start = std::chrono::steady_clock::now();
        engine.run(empty, std::chrono::milliseconds(0));
        engineSeconds += secondsSince(start);

        Processor evaluated = prototype;
        start = std::chrono::steady_clock::now();
        const Evaluation e = run(evaluated, "largest", mode, "");
        const double seconds = secondsSince(start);
        evaluationSeconds += seconds;
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(e.pathLength);
        ranToTheEnd = ranToTheEnd && e.outcome.kind == OutcomeKind::TimeLimit && e.outcome.ticks == ticks;
    }
    if (!ranToTheEnd) state.SkipWithError("the evaluation did not run to the time limit");
    const double all = static_cast<double>(state.iterations()) * ticks;
    state.counters["engine_ns_per_tick"] = engineSeconds / all * 1e9;
    state.counters["eval_ns_per_tick"] = evaluationSeconds / all * 1e9;
    state.counters["ratio"] = evaluationSeconds / engineSeconds;
}
BENCHMARK(evaluationAgainstEngine)
    ->ArgName("manual")
    ->Arg(static_cast<int>(RunMode::Manual))
    ->Arg(static_cast<int>(RunMode::Automatic))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace roadsim
