// The incremental renderer held to the whole frame: both draw the same run, each through a
// console of its own onto a screen in memory (the path of a console without VT processing), and
// after every frame the two screens must hold the same cells, cursor and colour. Random scenes
// over the reader's whole range and past it (negative and half coordinates, many lanes, marks and
// signs off the screen and past the console's shadow), random keys, and resizes and resumes
// between frames. Seeded: a failure names its family and seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "console/terminal.hpp"
#include "drive/driver.hpp"
#include "engine/processor.hpp"
#include "engine/tick_loop.hpp"
#include "render/full_frame.hpp"
#include "render/incremental_frame.hpp"
#include "render/scene_cells.hpp"
#include "render/still_cells.hpp"
#include "support/scene_random.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vehicle.hpp"

namespace roadsim {
namespace {

using Size = Terminal::Size;

// A screen in memory that the test resizes, stops and resumes. Whatever the console does not
// paint again after such an event shows as '#', as if the shell had written over it.
class TestScreen final : public Terminal {
public:
    struct Cell {
        char c = ' ';
        std::int32_t attribute = Frame::terminalColours;
        bool operator==(const Cell&) const = default;
    };

    explicit TestScreen(Size size) : now(size), next(size), cells(area(size)) { pending = &flag; }

    void resize(Size size) {
        next = size;
        events.resized = true;
        flag = 1;
    }
    void stopAndResume() {
        events.resized = true;
        events.resumed = true;
        flag = 1;
    }

    Size size() override { return now; }
    Events takeEvents() override {
        flag = 0;
        now = next;
        cells.assign(area(now), Cell{'#', 0x1e});
        return std::exchange(events, Events{});
    }
    bool takesVt() const override { return false; }
    std::uint64_t write(std::string_view bytes) override { return bytes.size(); }
    void paint(const Frame& frame) override {
        if (frame.clearFirst) cells.assign(area(now), Cell{});
        for (const Frame::Run& run : frame.runs) {
            for (std::size_t i = 0; i < run.text.size(); ++i) {
                at(run.column + static_cast<int>(i), run.row) = {run.text[i], run.attribute};
            }
        }
        if (frame.cursor.known) cursor = {frame.cursor.column, frame.cursor.row};
        attribute = frame.attribute;
    }
    bool outputFailed() const override { return false; }
    void prepareEnding(const Ending&) override {}
    char pollKey() override { return 0; }

    // Empty when both show the same; else the first cell that differs.
    std::string difference(const TestScreen& other) const {
        for (int row = 0; row < now.rows; ++row) {
            for (int column = 0; column < now.columns; ++column) {
                const Cell& mine = cells[index(column, row)];
                const Cell& theirs = other.cells[index(column, row)];
                if (mine == theirs) continue;
                return "column " + std::to_string(column) + " row " + std::to_string(row) + ": '" +
                       mine.c + "' in " + std::to_string(mine.attribute) + " against '" + theirs.c +
                       "' in " + std::to_string(theirs.attribute);
            }
        }
        if (cursor != other.cursor) return "the cursor";
        if (attribute != other.attribute) return "the attribute";
        return "";
    }

private:
    static std::size_t area(Size size) {
        return static_cast<std::size_t>(size.columns) * static_cast<std::size_t>(size.rows);
    }
    std::size_t index(int column, int row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(now.columns) +
               static_cast<std::size_t>(column);
    }
    Cell& at(int column, int row) { return cells[index(column, row)]; }

    Size now;
    Size next;
    std::vector<Cell> cells;
    std::pair<int, int> cursor{-1, -1};
    std::int32_t attribute = Frame::terminalColours;
    Events events;
    std::atomic<int> flag{0};
};

// Where a family of scenes lies and on which screens it is drawn.
struct Family {
    const char* name;
    unsigned seeds;
    int ticks;
    int maxLanes;
    double left, top, right, bottom;  // where lanes, signs and marks start
    double longLane;                  // the longest extent a lane may have
    std::vector<Size> screens;        // the first one to start; the others after resizes
};

const Family families[] = {
    // Everything within a screen or two: marks crowd each other, the outlines and the signs.
    {"screen", 120, 40, 12, -3, -2, 110, 45, 40, {{100, 40}, {60, 20}, {130, 50}, {90, 28}}},
    // Around the screen's corner, where cells of coordinates below a half land in column or
    // row 0 or less and negative halves round away from the cell they are drawn in.
    {"corner", 80, 30, 6, -3, -3, 14, 9, 12, {{30, 12}, {16, 6}}},
    // The reader's whole range: up to 100 lanes up to 1000 long, mostly off a small screen.
    {"reader", 12, 15, 100, 0, 0, 1000, 1000, 1000, {{200, 100}, {120, 40}, {300, 150}}},
    // Past the console's shadow of 2048 cells, along a row and down a column.
    {"wide", 6, 20, 8, 1990, 0, 2110, 25, 60, {{2120, 30}, {2060, 24}}},
    {"tall", 6, 20, 8, 0, 1990, 60, 2110, 60, {{70, 2120}, {60, 2060}}},
};

struct Scene {
    Road road;
    Car car;
    std::vector<Vehicle> vehicles;
    RunMode mode;
    std::string keys;
};

Scene randomScene(const Family& family, unsigned seed) {
    SceneRandom random(seed);
    const auto x = [&] { return random.coordinate(family.left, family.right); };
    const auto y = [&] { return random.coordinate(family.top, family.bottom); };
    const auto extent = [&] {
        return random.chance(0.1) ? random.coordinate(0, family.longLane) : random.coordinate(0, 30);
    };
    std::vector<Lane> lanes;
    for (int n = random.pick(1, family.maxLanes); n > 0; --n) lanes.emplace_back(Vector2{x(), y()}, Vector2{extent(), random.coordinate(0, 12)});
    std::vector<TrafficSign> signs;
    for (int n = random.pick(0, 2 * family.maxLanes); n > 0; --n) {
        // Some name no lane; some stand far along theirs.
        const auto index = static_cast<std::uint64_t>(random.pick(0, static_cast<int>(lanes.size())));
        signs.emplace_back(random.pick(0, 2), index, random.coordinate(-5, random.chance(0.1) ? 2200 : 40), 0.0);
    }
    std::vector<Vehicle> vehicles;
    for (int n = random.pick(0, 30); n > 0; --n) {
        const double angle = random.chance(0.3) ? random.pick(0, 3) * std::numbers::pi / 2
                                                : random.real(0, 2 * std::numbers::pi);
        vehicles.emplace_back("v", Vector2{x(), y()}, 1.0, Vector2{std::cos(angle), std::sin(angle)},
                              random.chance(0.3) ? random.pick(0, 4) * 0.5 : random.real(0, 2));
    }
    const Lane& home = lanes.front();
    const Vector2 start{home.getLocation().x + random.real(0, home.getDirection().x),
                        home.getLocation().y + random.real(0, home.getDirection().y)};
    CarParameters parameters;
    parameters.size = random.real(1, 2);
    // Sees every vehicle, so that marks stand anywhere, off the screen too.
    parameters.visibleRange = 1e6;
    parameters.minSpeed = random.real(0.01, 0.1);
    // Now and then fast enough for a longer speed text.
    parameters.forwardMaxSpeed = random.chance(0.2) ? random.real(10, 200) : random.real(0.5, 2);
    parameters.reverseMaxSpeed = random.real(0.5, 2);
    parameters.forwardAccelerationRate = random.real(0.1, 1) * parameters.forwardMaxSpeed / 2;
    parameters.reverseAccelerationRate = random.real(0.1, 1);
    parameters.decelerationRate = random.real(0.1, 1);
    parameters.rotationRate = random.real(0.05, 0.5);
    const Vector2 headings[] = {{1, 0}, {0, 1}, {-0.7, 0.7}, {2, 0.5}};
    const Car car(start, headings[random.pick(0, 3)], Destination{{x(), y()}, random.real(1, 3)}, parameters);

    std::string keys;
    constexpr std::string_view keyChoice = "weeeeeeeeswadqWESADQx ";
    for (int n = 0; n < family.ticks; ++n) keys += keyChoice[static_cast<std::size_t>(random.pick(0, keyChoice.size() - 1))];
    return {Road(std::move(lanes), std::move(signs)), car, std::move(vehicles),
            random.chance(0.25) ? RunMode::Automatic : RunMode::Manual, keys};
}

// What the comparisons went through.
struct Coverage {
    long scenes = 0;
    long frames = 0;
    long marksTogether = 0;     // two marks in one cell
    long marksOnStill = 0;      // a mark in a cell where an outline or a sign is drawn
    long hiddenElsewhere = 0;   // a mark's key hiding an outline cell other than its own cell
    long marksOffScreen = 0;    // past the screen's edge, or in column or row 0 or less
    long marksPastShadow = 0;   // on the screen, past 2048 cells
    long speedOnStill = 0;      // the speed text over an outline or a sign
    long resizes = 0;
    long resumes = 0;
};

void count(Coverage& coverage, const StillCells& still, const State& state, Size screen) {
    std::vector<std::pair<int, int>> taken;
    std::vector<StillCells::Cell> cells;
    const auto stillAt = [&](std::int16_t column, std::int16_t row) {
        cells.clear();
        still.drawnAt(column, row, cells);
        return !cells.empty();
    };
    const auto mark = [&](const Vector2& location) {
        const auto keyColumn = toCell(location.x);
        const auto keyRow = toCell(location.y);
        const auto column = toCell(location.x + 1);
        const auto row = toCell(location.y + 1);
        const bool drawn = column && row && *column > 0 && *row > 0;
        if (keyColumn && keyRow) {
            cells.clear();
            still.hiddenBy(*keyColumn, *keyRow, cells);
            for (const StillCells::Cell& cell : cells) {
                if (!drawn || cell.column != *column || cell.row != *row) ++coverage.hiddenElsewhere;
            }
        }
        if (!drawn || *column >= screen.columns || *row >= screen.rows) {
            ++coverage.marksOffScreen;
            return;
        }
        if (*column >= 2048 || *row >= 2048) ++coverage.marksPastShadow;
        if (stillAt(*column, *row)) ++coverage.marksOnStill;
        if (std::find(taken.begin(), taken.end(), std::pair<int, int>{*column, *row}) != taken.end()) {
            ++coverage.marksTogether;
        }
        taken.emplace_back(*column, *row);
    };
    for (const Vehicle& vehicle : state.getVisibleVehicles()) mark(vehicle.getLocation());
    mark(state.getCar().getDestination().point);
    mark(state.getCar().getLocation());
    for (std::int16_t column = 1; column <= 12; ++column) {
        if (stillAt(column, 1)) ++coverage.speedOnStill;
    }
}

// One scene drawn by both renderers; empty when every frame matched.
std::string compare(const Family& family, unsigned seed, Coverage& coverage) {
    SceneRandom random(seed ^ 0x5eed);
    const Scene scene = randomScene(family, seed);
    auto wholeOwned = std::make_unique<TestScreen>(family.screens.front());
    auto changesOwned = std::make_unique<TestScreen>(family.screens.front());
    TestScreen& wholeScreen = *wholeOwned;
    TestScreen& changesScreen = *changesOwned;
    Console::Options options;
    Console wholeConsole(std::move(wholeOwned), options);
    Console changesConsole(std::move(changesOwned), options);
    FullFrame whole(wholeConsole);
    IncrementalFrame changes(changesConsole);

    StillCells still;
    still.build(scene.road);
    Processor processor(scene.road, scene.car, scene.vehicles, family.ticks);
    TickLoop loop(processor);
    Driver driver(scene.mode, 0.8);
    Size screen = family.screens.front();
    ++coverage.scenes;
    for (int tick = 0; loop.hasTick(); ++tick) {
        if (tick > 0 && random.chance(0.1)) {
            screen = family.screens[static_cast<std::size_t>(random.pick(0, static_cast<int>(family.screens.size()) - 1))];
            wholeScreen.resize(screen);
            changesScreen.resize(screen);
            ++coverage.resizes;
        } else if (tick > 0 && random.chance(0.05)) {
            wholeScreen.stopAndResume();
            changesScreen.stopAndResume();
            ++coverage.resumes;
        }
        State state = loop.begin();
        whole.draw(state);
        changes.draw(state);
        ++coverage.frames;
        count(coverage, still, state, screen);
        const std::string difference = wholeScreen.difference(changesScreen);
        if (!difference.empty()) return "after tick " + std::to_string(tick) + ": " + difference;
        // The run goes on past a crash or an arrival, so that the marks keep moving.
        driver.drive(state, scene.keys[static_cast<std::size_t>(tick)]);
        loop.end();
    }
    return "";
}

TEST(IncrementalFrame, LeavesTheWholeFramesCellsAfterEveryFrame) {
    Coverage coverage;
    for (const Family& family : families) {
        for (unsigned seed = 1; seed <= family.seeds; ++seed) {
            const std::string difference = compare(family, seed, coverage);
            ASSERT_EQ(difference, "") << family.name << " scene, seed " << seed;
        }
    }
    std::cout << "compared " << coverage.frames << " frames of " << coverage.scenes << " scenes; marks "
              << "sharing a cell " << coverage.marksTogether << ", on an outline or a sign "
              << coverage.marksOnStill << ", hiding an outline cell not their own " << coverage.hiddenElsewhere
              << ", off the screen " << coverage.marksOffScreen << ", past the shadow "
              << coverage.marksPastShadow << "; speed text over the still parts " << coverage.speedOnStill
              << "; resizes " << coverage.resizes << ", resumes " << coverage.resumes << "\n";
    // A comparison that never reached a case proves nothing about it.
    EXPECT_GT(coverage.marksTogether, 0);
    EXPECT_GT(coverage.marksOnStill, 0);
    EXPECT_GT(coverage.hiddenElsewhere, 0);
    EXPECT_GT(coverage.marksOffScreen, 0);
    EXPECT_GT(coverage.marksPastShadow, 0);
    EXPECT_GT(coverage.speedOnStill, 0);
    EXPECT_GT(coverage.resizes, 0);
    EXPECT_GT(coverage.resumes, 0);
}

}  // namespace
}  // namespace roadsim
