// Whole runs drawn on a literal console (every frame whole, every call sent as made) and on an
// optimised one (as the program draws: only what changed, only changed cells sent) must leave
// the same screen after every frame: random roads, signs and vehicles, driven by keys or by the
// built-in driver.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "engine/processor.hpp"
#include "render/app.hpp"
#include "support/memory_file.hpp"
#include "support/scene_random.hpp"
#include "support/vterm_screen.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vehicle.hpp"

namespace roadsim {
namespace {

// 300 seeds in blocks, so that the blocks can run side by side.
constexpr unsigned seedsPerBlock = 50;
constexpr unsigned blocks = 6;
constexpr std::int32_t ticks = 30;

struct Size {
    int columns;
    int rows;
};

// Marks go past both sizes; the smaller one also puts the program's final cursor, row 30,
// below the screen.
constexpr Size screenSizes[] = {{100, 40}, {90, 28}};

// What was on the screen before the run: the renderer never clears it.
constexpr std::string_view earlierScreen = "\x1b[3;5Hsome $ earlier text\x1b[20;60Hmore\x1b[33m";

struct Scenario {
    Road road;
    Car car;
    std::vector<Vehicle> vehicles;
    RunMode mode;
    std::string keys;
    Size screen;
};

Scenario randomScenario(unsigned seed) {
    SceneRandom random(seed);
    // The car's lane comes first and is large, so that most runs last a while.
    std::vector<Lane> lanes{Lane({random.cellCoordinate(0, 30), random.cellCoordinate(0, 15)},
                                 {random.cellCoordinate(15, 60), random.cellCoordinate(4, 16)})};
    for (int n = random.pick(0, 4); n > 0; --n) {
        // Some start in world row 0, over the speed text, some run past the screen's edges.
        lanes.emplace_back(Vector2{random.cellCoordinate(0, 95), random.cellCoordinate(0, 38)},
                           Vector2{random.cellCoordinate(0, 30), random.cellCoordinate(0, 10)});
    }
    std::vector<TrafficSign> signs;
    for (int n = random.pick(0, 8); n > 0; --n) {
        // Some name no lane.
        const auto index = static_cast<std::uint64_t>(random.pick(0, static_cast<int>(lanes.size()) + 1));
        signs.emplace_back(random.pick(0, 2), index, random.cellCoordinate(-5, 60), 0.0);
    }
    std::vector<Vehicle> vehicles;
    for (int n = random.pick(0, 12); n > 0; --n) {
        const double angle = random.pick(0, 3) == 0 ? random.pick(0, 3) * std::numbers::pi / 2
                                                    : random.real(0, 2 * std::numbers::pi);
        vehicles.emplace_back("v" + std::to_string(n),
                              Vector2{random.cellCoordinate(-5, 110), random.cellCoordinate(-3, 45)}, 1.0,
                              Vector2{std::cos(angle), std::sin(angle)},
                              random.pick(0, 1) == 0 ? random.pick(0, 4) * 0.5 : random.real(0, 2));
    }
    const Lane& home = lanes.front();
    const Vector2 start{home.getLocation().x + random.real(0, home.getDirection().x),
                        home.getLocation().y + random.real(0, home.getDirection().y)};
    const Vector2 headings[] = {{1, 0}, {0, 1}, {0.7, 0.7}, {2, 0.5}};
    const Destination destination{{random.cellCoordinate(-2, 105), random.cellCoordinate(-1, 42)},
                                  random.real(1, 3)};
    CarParameters parameters;
    parameters.size = random.real(1, 2);
    parameters.visibleRange = random.real(5, 100);
    parameters.minSpeed = random.real(0.01, 0.1);
    parameters.forwardMaxSpeed = random.real(0.5, 2);
    parameters.reverseMaxSpeed = random.real(0.5, 2);
    parameters.forwardAccelerationRate = random.real(0.1, 1);
    parameters.reverseAccelerationRate = random.real(0.1, 1);
    parameters.decelerationRate = random.real(0.1, 1);
    parameters.rotationRate = random.real(0.05, 0.5);
    const Car car(start, headings[random.pick(0, 3)], destination, parameters);

    const RunMode mode = seed % 3 == 0 ? RunMode::Automatic : RunMode::Manual;
    std::string keys;
    constexpr std::string_view keyChoice = "weeeeeeeeswadqWESADQx";
    for (int n = random.pick(0, ticks); n > 0; --n) {
        keys += keyChoice[static_cast<std::size_t>(random.pick(0, keyChoice.size() - 1))];
    }
    return {Road(std::move(lanes), std::move(signs)), car, std::move(vehicles), mode, keys,
            screenSizes[seed % std::size(screenSizes)]};
}

// The bytes of one run and where each frame ends in them.
struct Recording {
    std::string bytes;
    std::vector<std::size_t> frameEnds;
};

std::string contents(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

Recording record(const Scenario& scenario, Console::Output output) {
    MemoryFile file;
    int keys[2] = {-1, -1};
    if (scenario.mode == RunMode::Manual) {
        // Typed ahead: one key a tick, then the end of the input.
        EXPECT_EQ(pipe(keys), 0);
        EXPECT_EQ(write(keys[1], scenario.keys.data(), scenario.keys.size()),
                  static_cast<ssize_t>(scenario.keys.size()));
        close(keys[1]);
    }
    const Console::Options options =
        fileOutput(file, output, scenario.screen.columns, scenario.screen.rows, keys[0]);

    Recording recording;
    {
        Console console(options);
        // The literal console gets every call of whole frames; the optimised one is drawn as
        // the program draws, with only what changed.
        App app(scenario.mode, 0.8, console,
                output == Console::Output::Literal ? Redraw::Whole : Redraw::Changes);
        Processor processor(scenario.road, scenario.car, scenario.vehicles, ticks);
        processor.run(
            [&](State& state) {
                const bool goOn = app.onTick(state);
                recording.frameEnds.push_back(static_cast<std::size_t>(file.size()));
                return goOn;
            },
            std::chrono::milliseconds(0));
        // As the program ends.
        console.setCursor(1, 30);
        console.flush();
        recording.frameEnds.push_back(static_cast<std::size_t>(file.size()));
    }
    recording.frameEnds.push_back(static_cast<std::size_t>(file.size()));
    if (keys[0] >= 0) close(keys[0]);
    recording.bytes = contents(file.descriptor());
    return recording;
}

// Plays both recordings frame by frame; empty when every frame leaves the same screen.
std::string firstDifference(const Recording& literal, const Recording& optimised, Size size) {
    if (literal.frameEnds.size() != optimised.frameEnds.size()) {
        return "the runs drew " + std::to_string(literal.frameEnds.size()) + " and " +
               std::to_string(optimised.frameEnds.size()) + " frames";
    }
    VtermScreen literalScreen(size.columns, size.rows);
    VtermScreen optimisedScreen(size.columns, size.rows);
    literalScreen.feed(earlierScreen);
    optimisedScreen.feed(earlierScreen);
    const std::size_t frames = literal.frameEnds.size();
    for (std::size_t i = 0; i < frames; ++i) {
        const auto feed = [i](VtermScreen& screen, const Recording& recording) {
            const std::size_t from = i == 0 ? 0 : recording.frameEnds[i - 1];
            screen.feed(std::string_view(recording.bytes).substr(from, recording.frameEnds[i] - from));
        };
        feed(literalScreen, literal);
        feed(optimisedScreen, optimised);
        const std::string difference = literalScreen.difference(optimisedScreen);
        if (!difference.empty()) {
            const std::string when = i + 2 < frames   ? "tick " + std::to_string(i)
                                     : i + 2 == frames ? "the final cursor move"
                                                       : "the console's end";
            return "after " + when + " (literal vs optimised):\n" + difference;
        }
    }
    return "";
}

class FrameEquivalence : public testing::TestWithParam<unsigned> {};

TEST_P(FrameEquivalence, LiteralAndOptimisedLeaveTheSameScreenAfterEveryFrame) {
    std::size_t frames = 0;
    std::size_t literalBytes = 0;
    std::size_t optimisedBytes = 0;
    const unsigned first = GetParam() * seedsPerBlock + 1;
    for (unsigned seed = first; seed < first + seedsPerBlock; ++seed) {
        const Scenario scenario = randomScenario(seed);
        const Recording literal = record(scenario, Console::Output::Literal);
        const Recording optimised = record(scenario, Console::Output::Optimised);
        const std::string difference = firstDifference(literal, optimised, scenario.screen);
        ASSERT_EQ(difference, "") << "seed " << seed;
        frames += literal.frameEnds.size();
        literalBytes += literal.bytes.size();
        optimisedBytes += optimised.bytes.size();
    }
    // The comparison means little if the runs ended at once or the optimised console sent
    // everything anyway.
    EXPECT_GT(frames, seedsPerBlock * ticks / 2);
    EXPECT_LT(optimisedBytes, literalBytes / 2);
}

INSTANTIATE_TEST_SUITE_P(SeedBlocks, FrameEquivalence, testing::Range(0u, blocks));

}  // namespace
}  // namespace roadsim
