// Bytes and time of a frame (the renderer's calls and the console's output), literal against
// optimised console, measured in the same run: on the largest road the reader accepts, and on
// each bundled example. Goals: steady frames at most 1% of the literal bytes on the largest
// road and 5% on every example, the first frame at most 60%, and never slower than literal.
// The steady frame of the largest road against the engine's tick on the largest scenario,
// drawn whole and drawn as the program draws it (only what changed): at most 20 ticks, with
// the bytes of the whole frame. A console frame that changed a few cells costs the same on the
// largest screen as on a small one. Also: the memory the console keeps while marks wander
// through the whole cell range.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/largest_road.hpp"
#include "bench/largest_scenario.hpp"
#include "console/console.hpp"
#include "drive/driver.hpp"
#include "engine/processor.hpp"
#include "render/app.hpp"
#include "scenario/loader.hpp"

namespace roadsim {
namespace {

constexpr int largestFrames = 60;
constexpr int exampleFrames = 200;

Processor loadText(const std::string& text) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("roadsim-frame-bench-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    Processor processor = Loader(path.string()).load();
    std::filesystem::remove(path);
    return processor;
}

struct Frames {
    std::vector<std::uint64_t> bytes;
    std::vector<double> seconds;
};

// One run of at most `limit` frames, driven by the built-in driver so that the car moves,
// drawn to /dev/null: no screen size, so every cell is drawn. A literal console is drawn whole.
Frames runFrames(const Processor& prototype, Console::Output output, int limit,
                 Redraw redraw = Redraw::Changes) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Console::Options options;
    options.outFd = devNull;
    options.inFd = -1;
    options.output = output;
    options.takeOverTerminal = false;
    Frames frames;
    {
        Console console(options);
        App app(RunMode::Automatic, Driver::programControlStep, console,
                output == Console::Output::Literal ? Redraw::Whole : redraw);
        Driver driver(RunMode::Automatic, Driver::programControlStep);
        Processor processor = prototype;
        processor.run(
            [&](State& state) {
                const std::uint64_t before = console.bytesWritten();
                const auto start = std::chrono::steady_clock::now();
                app.draw(state);
                frames.seconds.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                frames.bytes.push_back(console.bytesWritten() - before);
                return driver.drive(state, 0) && static_cast<int>(frames.bytes.size()) < limit;
            },
            std::chrono::milliseconds(0));
    }
    ::close(devNull);
    return frames;
}

struct Totals {
    double firstBytes = 0;
    double steadyBytes = 0;
    double steadyFrames = 0;
    double seconds = 0;
    double frames = 0;

    void add(const Frames& run) {
        firstBytes += static_cast<double>(run.bytes.front());
        for (std::size_t i = 1; i < run.bytes.size(); ++i) steadyBytes += static_cast<double>(run.bytes[i]);
        steadyFrames += static_cast<double>(run.bytes.size() - 1);
        for (const double s : run.seconds) seconds += s;
        frames += static_cast<double>(run.seconds.size());
    }
    double steadyPerFrame() const { return steadyBytes / steadyFrames; }
    double secondsPerFrame() const { return seconds / frames; }
};

// Both outputs run the same frames in every iteration, one after the other, so that a busy
// machine slows them alike and the ratios stay meaningful.
void literalAgainstOptimised(benchmark::State& state, const Processor& prototype, int limit,
                             double steadyGoal) {
    Totals literal;
    Totals optimised;
    for (auto _ : state) {
        const Frames literalRun = runFrames(prototype, Console::Output::Literal, limit);
        const Frames optimisedRun = runFrames(prototype, Console::Output::Optimised, limit);
        if (literalRun.bytes.size() < 2 || literalRun.bytes.size() != optimisedRun.bytes.size()) {
            state.SkipWithError("the runs ended too soon or drew different numbers of frames");
            return;
        }
        literal.add(literalRun);
        optimised.add(optimisedRun);
        double seconds = 0;
        for (const double s : optimisedRun.seconds) seconds += s;
        state.SetIterationTime(seconds);
    }
    const double firstRatio = optimised.firstBytes / literal.firstBytes;
    const double steadyRatio = optimised.steadyPerFrame() / literal.steadyPerFrame();
    const double timeRatio = optimised.secondsPerFrame() / literal.secondsPerFrame();
    const double runs = static_cast<double>(state.iterations());
    state.counters["frames"] = literal.frames / runs;
    state.counters["first_B_lit"] = literal.firstBytes / runs;
    state.counters["first_B_opt"] = optimised.firstBytes / runs;
    state.counters["first_ratio"] = firstRatio;
    state.counters["steady_B_lit"] = literal.steadyPerFrame();
    state.counters["steady_B_opt"] = optimised.steadyPerFrame();
    state.counters["steady_ratio"] = steadyRatio;
    state.counters["us_lit"] = literal.secondsPerFrame() * 1e6;
    state.counters["us_opt"] = optimised.secondsPerFrame() * 1e6;
    state.counters["time_ratio"] = timeRatio;

    std::string missed;
    if (firstRatio > 0.6) missed += " first>60%";
    if (steadyRatio > steadyGoal) missed += " steady>" + std::to_string(steadyGoal * 100) + "%";
    if (timeRatio > 1) missed += " slower";
    state.SetLabel(missed.empty() ? "goals met" : "MISSED:" + missed);
}

double median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The engine alone on the largest scenario: seconds per tick over one run.
double tickSeconds(const Processor& prototype) {
    Processor processor = prototype;
    int ticks = 0;
    const auto start = std::chrono::steady_clock::now();
    processor.run(
        [&ticks](State& tick) {
            benchmark::DoNotOptimize(tick.getVisibleVehicles().size());
            ++ticks;
            return true;
        },
        std::chrono::milliseconds(0));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / ticks;
}

// Whole frames, frames of what changed and engine ticks take turns in every iteration, so that
// a busy machine slows them alike. Medians of the steady frames (all but each run's first) and
// of the runs' ticks.
void framesAgainstTick(benchmark::State& state, const Processor& road, const Processor& scenario) {
    std::vector<double> wholeSeconds;
    std::vector<double> changedSeconds;
    std::vector<double> ticks;
    Totals whole;
    Totals changed;
    for (auto _ : state) {
        const Frames wholeRun = runFrames(road, Console::Output::Optimised, largestFrames, Redraw::Whole);
        const Frames changedRun = runFrames(road, Console::Output::Optimised, largestFrames, Redraw::Changes);
        ticks.push_back(tickSeconds(scenario));
        if (wholeRun.bytes.size() < 2 || wholeRun.bytes.size() != changedRun.bytes.size()) {
            state.SkipWithError("the runs ended too soon or drew different numbers of frames");
            return;
        }
        whole.add(wholeRun);
        changed.add(changedRun);
        wholeSeconds.insert(wholeSeconds.end(), wholeRun.seconds.begin() + 1, wholeRun.seconds.end());
        changedSeconds.insert(changedSeconds.end(), changedRun.seconds.begin() + 1, changedRun.seconds.end());
        double seconds = 0;
        for (const double s : changedRun.seconds) seconds += s;
        state.SetIterationTime(seconds);
    }
    const double tick = median(ticks);
    const double changedTicks = median(changedSeconds) / tick;
    state.counters["ns_tick"] = tick * 1e9;
    state.counters["us_whole"] = median(wholeSeconds) * 1e6;
    state.counters["us_changed"] = median(changedSeconds) * 1e6;
    state.counters["whole_per_tick"] = median(wholeSeconds) / tick;
    state.counters["changed_per_tick"] = changedTicks;
    state.counters["steady_B_whole"] = whole.steadyPerFrame();
    state.counters["steady_B_changed"] = changed.steadyPerFrame();
    state.counters["first_B_whole"] = whole.firstBytes / static_cast<double>(state.iterations());
    state.counters["first_B_changed"] = changed.firstBytes / static_cast<double>(state.iterations());

    std::string missed;
    if (changedTicks > 20) missed += " frame>20 ticks";
    if (changed.steadyPerFrame() != whole.steadyPerFrame() || changed.firstBytes != whole.firstBytes) {
        missed += " bytes differ";
    }
    state.SetLabel(missed.empty() ? "goals met" : "MISSED:" + missed);
}

// A frame that changed a few cells, on the largest screen against a small one, in turns: the
// console looks only at the cells written, never at the whole screen.
void fewCells(benchmark::State& state) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto console = [devNull](int columns, int rows) {
        Console::Options options;
        options.outFd = devNull;
        options.inFd = -1;
        options.takeOverTerminal = false;
        options.columns = columns;
        options.rows = rows;
        return std::make_unique<Console>(options);
    };
    const auto small = console(80, 24);
    const auto large = console(2048, 2048);
    // Ten marks stepping along a row: each frame blanks ten cells and draws ten.
    const auto frames = [](Console& on, int count) {
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < count; ++frame) {
            for (std::int16_t mark = 0; mark < 10; ++mark) {
                on.setCursor(static_cast<std::int16_t>(mark * 7 + frame % 5), 5);
                on.write(' ');
                on.setCursor(static_cast<std::int16_t>(mark * 7 + (frame + 1) % 5), 5);
                on.write('o');
            }
            on.flush();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
    };
    std::vector<double> smallSeconds;
    std::vector<double> largeSeconds;
    for (auto _ : state) {
        smallSeconds.push_back(frames(*small, 1000));
        largeSeconds.push_back(frames(*large, 1000));
        state.SetIterationTime(largeSeconds.back() * 1000);
    }
    const double ratio = median(largeSeconds) / median(smallSeconds);
    state.counters["us_80x24"] = median(smallSeconds) * 1e6;
    state.counters["us_2048x2048"] = median(largeSeconds) * 1e6;
    state.counters["ratio"] = ratio;
    state.SetLabel(ratio < 1.5 ? "goals met" : "MISSED: the large screen costs more");
    ::close(devNull);
}

// Marks that wander far off through the whole cell range, as in a file with no screen size:
// the memory the console keeps must stay bounded (the shadow stops at 2048 x 2048 cells).
// Heap in use, large blocks (mapped on their own) included.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

void farMarks(benchmark::State& state) {
    double heapBytes = 0;
    for (auto _ : state) {
        const double before = heapInUse();
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        Console::Options options;
        options.outFd = devNull;
        options.inFd = -1;
        options.takeOverTerminal = false;
        {
            Console console(options);
            for (int cell = 0; cell <= INT16_MAX; ++cell) {
                console.setCursor(static_cast<std::int16_t>(cell), static_cast<std::int16_t>(cell));
                console.write('o');
                if (cell % 64 == 0) console.flush();
            }
            console.flush();
            heapBytes = std::max(heapBytes, heapInUse() - before);
        }
        ::close(devNull);
    }
    state.counters["console_heap_MB"] = heapBytes / (1024 * 1024);
}

}  // namespace
}  // namespace roadsim

int main(int argc, char** argv) {
    using namespace roadsim;
    // Loaded once, before any timing; every run starts from a copy.
    static const Processor largest = loadText(bench::largestRoad());
    benchmark::RegisterBenchmark("frame/largest", [](benchmark::State& state) {
        literalAgainstOptimised(state, largest, largestFrames, 0.01);
    })->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

    static const Processor scenario = [] {
        const std::filesystem::path path = bench::writeLargestScenario(1000);
        Processor processor = Loader(path.string()).load();
        std::filesystem::remove(path);
        return processor;
    }();
    benchmark::RegisterBenchmark("frame/largest_against_tick", [](benchmark::State& state) {
        framesAgainstTick(state, largest, scenario);
    })->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

    benchmark::RegisterBenchmark("frame/few_cells", fewCells)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

    benchmark::RegisterBenchmark("frame/far_marks", farMarks)->Unit(benchmark::kMillisecond);

    static std::vector<std::pair<std::string, Processor>> examples;
    const std::filesystem::path root = std::filesystem::path(ROADSIM_SOURCE_DIR) / "examples";
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (std::filesystem::exists(entry.path() / "input.txt")) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    examples.reserve(inputs.size());
    for (const auto& dir : inputs) {
        examples.emplace_back(dir.filename().string(), Loader((dir / "input.txt").string()).load());
    }
    for (const auto& [name, processor] : examples) {
        const Processor* example = &processor;
        benchmark::RegisterBenchmark(("frame/example/" + name).c_str(),
                                     [example](benchmark::State& state) {
                                         literalAgainstOptimised(state, *example, exampleFrames, 0.05);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
