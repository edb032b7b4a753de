// What the front end draws each frame, read back cell by cell through a terminal emulator.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "engine/state.hpp"
#include "render/app.hpp"
#include "support/memory_file.hpp"
#include "support/test_access.hpp"
#include "support/vterm_screen.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vehicle.hpp"

namespace roadsim {
namespace {

// Draws scenes through an App into a memory file, replays the bytes in a terminal emulator and
// compares the cells with a picture written as text. A Scene holds what the test changes between
// frames; Renderer turns it into a Road and a State, calls App::draw and feeds the output to its
// screen. App and screen keep their state from frame to frame, so a later picture also shows what
// was erased or put back. Tests of a single frame use a new Renderer for each case to start from
// an untouched screen.
constexpr int screenColumns = 40;
constexpr int screenRows = 12;
// Differs from the written colours 15 on 0, which is how a blank that was drawn can be told from a
// cell nobody touched.
constexpr int terminalColour = VtermScreen::defaultColour;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Nowhere on the screen: column and row both 0 or less.
constexpr Vector2 offScreen{-5, -5};

using Picture = std::vector<std::string>;

// A picture character stands for the cell it must leave: every mark has its one colour on
// black, '~' is a blank written in bright white, ' ' a cell nothing was written to.
VtermScreen::Cell cellFor(char c) {
    // The letter alone fixes the colour, so a mark drawn in the wrong colour fails just as a wrong
    // character does.
    switch (c) {
        case ' ':
            return {' ', terminalColour, terminalColour};
        case '~':
            return {' ', 15, 0};
        case 'T':
        case 'B':
            return {c, 9, 0};
        case 'o':
            return {c, 13, 0};
        case 'F':
            return {c, 10, 0};
        case '@':
            return {c, 11, 0};
        default:  // outlines and the speed text
            return {c, 15, 0};
    }
}

std::string describe(const VtermScreen::Cell& cell) {
    return "'" + std::string(1, cell.c) + "' fg " + std::to_string(cell.fg) + " bg " +
           std::to_string(cell.bg);
}

// Every cell from fromRow down to the bottom; what the picture leaves out must be untouched.
void expectPicture(const VtermScreen& screen, const Picture& picture, int fromRow = 0) {
    std::string mismatches;
    for (int row = fromRow; row < screenRows; ++row) {
        // Rows and columns past the end of the picture count as ' ', so a stray cell anywhere to
        // the right or below is reported and pictures need no padding.
        const std::string line =
            row < static_cast<int>(picture.size()) ? picture[static_cast<std::size_t>(row)] : "";
        for (int column = 0; column < screenColumns; ++column) {
            const char c = column < static_cast<int>(line.size())
                               ? line[static_cast<std::size_t>(column)]
                               : ' ';
            const VtermScreen::Cell expected = cellFor(c);
            const VtermScreen::Cell actual = screen.cell(column, row);
            if (actual == expected) continue;
            mismatches += "column " + std::to_string(column) + " row " + std::to_string(row) +
                          ": " + describe(actual) + ", expected " + describe(expected) + "\n";
        }
    }
    EXPECT_EQ(mismatches, "");
}

// The picture of rows 0 and 1 after a frame of a car at rest.
Picture speedAtRest() { return {"", " 0.000000~"}; }

// The destination has size 2, yet it is drawn as a single 'F', so the size does not show in the
// pictures.
Car carAt(Vector2 location, Vector2 destination) {
    return Car(location, {1, 0}, {destination, 2}, CarParameters{});
}

Vehicle vehicleAt(Vector2 location) { return Vehicle("v", location, 1, {1, 0}, 0); }

// The lane of most pictures: "-" along rows 3 and 6, "|" in columns 1 and 21.
Lane plainLane() { return Lane({0, 2}, {20, 3}); }

// Lanes and signs are kept as plain lists because the Road is built anew for each frame.
struct Scene {
    std::vector<Lane> lanes;
    std::vector<TrafficSign> signs;
    Car car;
    std::vector<Vehicle> visible;
};

Console::Options fileOutput(const MemoryFile& file, Console::Output output) {
    return fileOutput(file, output, screenColumns, screenRows);
}

enum class StartColour { Terminal, PlainWhite };

// An App drawing into a terminal emulator. Unless told otherwise the terminal starts out in
// bright white, so that the speed text of the first frame already has its usual colour.
class Renderer {
public:
    // The initialisers follow the order of the members: the console needs the file and the app
    // needs the console.
    explicit Renderer(Console::Output output = Console::Output::Optimised,
                      StartColour start = StartColour::PlainWhite)
        : console(fileOutput(file, output)),
          // A literal console is drawn whole, as it is measured.
          app(RunMode::Automatic, 0.8, console,
              output == Console::Output::Literal ? Redraw::Whole : Redraw::Changes),
          screen(screenColumns, screenRows) {
        // Attribute 15 is foreground 15 on background 0, the pair cellFor expects for the speed
        // text. It has to be set before the first draw, as that text takes the colour in force.
        if (start == StartColour::PlainWhite) console.setAttribute(15);
    }

    // Calls draw and not onTick, so no driver touches the car and the scene changes only where a
    // test changes it. The Road and State end with the call. The returned reference is to the one
    // screen, so the next draw changes what it shows.
    const VtermScreen& draw(Scene& scene) {
        const Road road(scene.lanes, scene.signs);
        const State state(0, 100, scene.car, road, scene.visible, false, false);
        app.draw(state);
        screen.feedFrom(file.descriptor());
        return screen;
    }

private:
    MemoryFile file;
    Console console;
    App app;
    VtermScreen screen;
};

TEST(AppRender, WorkedFrame) {
    // A cell is the world position plus one: the car at x 3 lands in column 4, the sign at 5 in
    // column 6, the destination at 18 in column 19. With y 3.5 the row is 4.5 rounded up to 5,
    // which is also the middle of the lane from 2 to 5.
    Scene scene{{plainLane()}, {TrafficSign(1, 0, 5, 0)}, carAt({3, 3.5}, {18, 3.5}), {}};
    const Picture frame = {
        "",
        " 0.000000~",
        "",
        " ---------------------",
        " |                   |",
        " |  @ T            F |",
        " ---------------------",
    };
    Renderer renderer(Console::Output::Optimised, StartColour::Terminal);

    const VtermScreen& screen = renderer.draw(scene);
    // The first frame's speed text is in whatever colour the terminal had.
    EXPECT_EQ(screen.text(1).substr(0, 10), " 0.000000 ");
    // Takes in the whole row, so it covers the text and the untouched cells beside it.
    for (int column = 0; column < screenColumns; ++column) {
        EXPECT_EQ(screen.cell(column, 1).fg, terminalColour) << column;
        EXPECT_EQ(screen.cell(column, 1).bg, terminalColour) << column;
    }
    expectPicture(screen, frame, 2);
    // The right-hand bar in column 21 of row 5 is written last, which leaves the cursor one column
    // further on.
    EXPECT_EQ(screen.cursor(), (VtermScreen::Position{22, 5})) << "after the last outline cell";

    // The same scene again: the first frame ended on an outline in bright white, so now the speed
    // text takes that colour and the full picture holds, row 1 included.
    expectPicture(renderer.draw(scene), frame);
}

TEST(AppRender, HalvesGoAwayFromZeroAndOnlyPositiveCellsAreDrawn) {
    struct Case {
        Vector2 location;
        std::optional<std::pair<int, int>> cell;  // column, row
    };
    // One is added before rounding, not after: -0.5 becomes 0.5 and rounds to column 1, whereas
    // rounding first would give -1 and then 0, off the screen. Likewise 1.5 becomes 2.5 and goes
    // to 3, where rounding to even would give 2. -0.51 becomes 0.49, rounds to 0 and is not drawn.
    const Case cases[] = {
        {{2.5, 3.5}, {{4, 5}}},     {{1.5, 2.5}, {{3, 4}}},  {{3.4999, 4.5}, {{4, 6}}},
        {{-0.4, 2}, {{1, 3}}},      {{-0.5, 2}, {{1, 3}}},   {{-0.51, 2}, std::nullopt},
        {{-1.5, 2}, std::nullopt},  {{2, -0.4}, {{3, 1}}},   {{2, -0.6}, std::nullopt},
        {{-0.4, -0.4}, {{1, 1}}},   {{0.49, 0.49}, {{1, 1}}}, {{-0.6, -0.6}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vehicle at " << c.location.x << ", " << c.location.y);
        Scene scene{{}, {}, carAt(offScreen, offScreen), {vehicleAt(c.location)}};
        Picture picture = speedAtRest();
        // The speed picture has two rows and marks go down to row 6, so the rows must exist before
        // one is indexed.
        picture.resize(screenRows);
        if (c.cell) {
            auto& line = picture[static_cast<std::size_t>(c.cell->second)];
            line.resize(screenColumns, ' ');
            // In row 1 this replaces a character of the speed, since marks are drawn over the
            // text.
            line[static_cast<std::size_t>(c.cell->first)] = 'o';
        }
        Renderer renderer;
        expectPicture(renderer.draw(scene), picture);
    }
}

TEST(AppRender, LaneOutlines) {
    struct Case {
        const char* name;
        Lane lane;
        Picture picture;
    };
    // In the first case dashes start in column 2 + 1 = 3, while the bars stand at 3.5 and 13.5,
    // rounded to 4 and 14. In the second the top edge, 3.5, rounds to row 4, where the first bars
    // also fall, and the bars win the corners. Sizes lose their fraction: 4.9 by 2.9 is drawn as 4
    // by 2, and 0.7 becomes 0, so top and bottom share a row.
    const Case cases[] = {
        {"fractional x: dashes from the whole part, bars at the exact x",
         Lane({2.5, 1}, {10, 3}),
         {"", " 0.000000~", "   -----------", "    |         |", "    |         |",
          "   -----------"}},
        {"fractional y: bars replace the top corners",
         Lane({1, 2.5}, {4, 3}),
         {"", " 0.000000~", "", "", "  |---|", "  |   |", "  |   |", "  -----"}},
        {"extent cut towards zero", Lane({1, 2}, {4.9, 2.9}),
         {"", " 0.000000~", "", "  -----", "  |   |", "  -----"}},
        {"width below 1: one row, no bars", Lane({1, 2}, {4, 0.7}),
         {"", " 0.000000~", "", "  -----"}},
        {"length below 1: one column", Lane({1, 2}, {0.5, 3}),
         {"", " 0.000000~", "", "  -", "  |", "  |", "  -"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene{{c.lane}, {}, carAt(offScreen, offScreen), {}};
        Renderer renderer;
        expectPicture(renderer.draw(scene), c.picture);
    }
}

// The largest index there is, to go with index 3, which is just past the three lanes. Signs on
// either are left out.
TEST(AppRender, SignsStandOnTheMiddleOfTheirLane) {
    const std::uint64_t noLane = std::numeric_limits<std::uint64_t>::max();
    // The last lane is thinner than a cell: its sign stands on its outline, which gives way.
    Scene scene{{plainLane(), Lane({0, 7}, {20, 2}), Lane({0, 10}, {20, 0.6})},
                {TrafficSign(0, 0, 2, 0), TrafficSign(1, 0, 8, 0), TrafficSign(2, 1, 4, 0),
                 TrafficSign(7, 1, 12, 0), TrafficSign(-1, 2, 3, 0), TrafficSign(1, 3, 10, 0),
                 TrafficSign(1, noLane, 6, 0)},
                carAt(offScreen, offScreen),
                {}};
    const Picture picture = {
        "",
        " 0.000000~",
        "",
        " ---------------------",
        " |                   |",
        " | B     T           |",
        " ---------------------",
        "",
        " ---------------------",
        " |   B       B       |",
        " ---------------------",
        " ---B-----------------",
    };
    Renderer renderer;
    expectPicture(renderer.draw(scene), picture);
}

TEST(AppRender, MarksInWorldRowZeroOverwriteTheSpeed) {
    // All of this falls on row 1, where the speed is written first. The vehicle at y -0.2 gives
    // 0.8 and the car at 0.4 gives 1.4, both row 1. The lane's dashes begin in column 8 and cover
    // the last digit and the blank after it, while its bars stand in columns 9 and 12.
    Scene scene{{Lane({7.6, 0}, {3, 2})}, {}, carAt({6, 0.4}, offScreen), {vehicleAt({3, -0.2})}};
    const Picture picture = {
        "",
        " 0.0o00@----",
        "         |  |",
        "        ----",
    };
    Renderer renderer;
    expectPicture(renderer.draw(scene), picture);
}

TEST(AppRender, CellsBeyondSixteenBitsOrNotANumberAreNotDrawnNorWrapped) {
    // 65540 + 1 would wrap to 5, -65530 + 1 to 7: right onto the lane.
    Scene scene{{plainLane(), Lane({65539, 7}, {3, 2}), Lane({nan, 7}, {3, 2})},
                {TrafficSign(1, 0, 65540, 0), TrafficSign(0, 0, nan, 0)},
                carAt({nan, nan}, {65540, 65540}),
                {vehicleAt({65540, 2}), vehicleAt({-65530, 3.5}), vehicleAt({3, 65540}),
                 vehicleAt({nan, 3.5}), vehicleAt({3.5, nan}), vehicleAt({infinity, 3}),
                 vehicleAt({-infinity, 3}), vehicleAt({1e300, 2})}};
    Picture picture = speedAtRest();
    picture.insert(picture.end(), {"", " ---------------------", " |                   |",
                                   " |                   |", " ---------------------"});
    Renderer renderer;
    expectPicture(renderer.draw(scene), picture);
    // A second frame, because it also clears the marks of the frame before: a mark that was not
    // drawn must leave no cell to blank.
    expectPicture(renderer.draw(scene), picture);
}

// Each test runs on both kinds of output. Renderer pairs Literal with redrawing the whole frame
// and Optimised with drawing changes, and both must end in the same picture.
class AppRenderFrames : public testing::TestWithParam<Console::Output> {};

TEST_P(AppRenderFrames, MovedMarksAreBlankedAndOutlinesComeBack) {
    Renderer renderer(GetParam());
    Scene scene{{plainLane()},
                {},
                carAt({3, 3.5}, {18, 3.5}),
                {vehicleAt({6, 2}), vehicleAt({10, 3.5})}};
    expectPicture(renderer.draw(scene), {
                                            "",
                                            " 0.000000~",
                                            "",
                                            " ------o--------------",
                                            " |                   |",
                                            " |  @      o       F |",
                                            " ---------------------",
                                        });

    // Column 7 lies on the lane's top edge, so the dash returns there when the vehicle leaves. The
    // car's old cell, column 4, is inside the lane and becomes a written blank, '~', instead of an
    // untouched one.
    scene.visible[0] = vehicleAt({8, 2});
    // Sets the position directly without driving, so the speed text stays at zero.
    TestAccess::setLocation(scene.car, {4, 3.5});
    expectPicture(renderer.draw(scene), {
                                            "",
                                            " 0.000000~",
                                            "",
                                            " --------o------------",
                                            " |                   |",
                                            " |  ~@     o       F |",
                                            " ---------------------",
                                        });

    // With no vehicles left, the one that had stood still in column 11 is blanked too. The car's y
    // of 4 gives row 5 just as 3.5 did, and the blank in column 4 from the frame before remains.
    scene.visible.clear();
    TestAccess::setLocation(scene.car, {5, 4});
    expectPicture(renderer.draw(scene), {
                                            "",
                                            " 0.000000~",
                                            "",
                                            " ---------------------",
                                            " |                   |",
                                            " |  ~~@    ~       F |",
                                            " ---------------------",
                                        });
}

TEST_P(AppRenderFrames, HiddenSignAndDestinationComeBack) {
    Renderer renderer(GetParam());
    // The vehicle stands on the sign's cell and the car on the destination's, which shows who
    // wins: 'o' over 'T' and '@' over 'F'.
    Scene scene{{plainLane()},
                {TrafficSign(1, 0, 5, 0)},
                carAt({18, 3.5}, {18, 3.5}),
                {vehicleAt({5, 3.5})}};
    Picture picture = {
        "",
        " 0.000000~",
        "",
        " ---------------------",
        " |                   |",
        " |    o            @ |",
        " ---------------------",
    };
    expectPicture(renderer.draw(scene), picture);

    // 7.4 goes to column 8 and 16.6 to column 18. Both old cells have something of their own to
    // show, so 'T' and 'F' return and no '~' is left.
    scene.visible[0] = vehicleAt({7.4, 3.5});
    TestAccess::setLocation(scene.car, {16.6, 3.5});
    picture[5] = " |    T o         @F |";
    expectPicture(renderer.draw(scene), picture);
}

TEST_P(AppRenderFrames, AShorterSpeedLeavesNothingOfTheLongerOne) {
    Renderer renderer(GetParam());
    Scene scene{{}, {}, carAt(offScreen, offScreen), {}};
    // Long and short texts alternate. "-0.500000" ends in column 9 and "0.500000" in column 8, so
    // the blank written after the shorter one is what removes the old last digit.
    const std::pair<double, const char*> frames[] = {
        {-0.5, " -0.500000"}, {0.5, " 0.500000~"}, {-1.25, " -1.250000"}, {0, " 0.000000~"}};
    for (const auto& [speed, row] : frames) {
        SCOPED_TRACE(testing::Message() << "speed " << speed);
        TestAccess::setSpeed(scene.car, speed);
        expectPicture(renderer.draw(scene), {"", row});
    }
}

INSTANTIATE_TEST_SUITE_P(BothOutputs, AppRenderFrames,
                         testing::Values(Console::Output::Optimised, Console::Output::Literal),
                         [](const testing::TestParamInfo<Console::Output>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must differ.
                             return info.param == Console::Output::Literal ? "Literal"
                                                                           : "Optimised";
                         });

}  // namespace
}  // namespace roadsim
