// What a console puts on the screen, read back through a terminal emulator.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/memory_terminal.hpp"
#include "support/memory_file.hpp"
#include "support/vterm_screen.hpp"

namespace roadsim {
namespace {

// The scripts below count on this size: column 19, row 5 is the bottom right corner, and changing
// either number would leave their edge cases inside or beyond the screen.
constexpr int screenColumns = 20;
constexpr int screenRows = 6;
// Literal comes first; the test that counts bytes per frame relies on this order for its indices.
constexpr Console::Output bothOutputs[] = {Console::Output::Literal, Console::Output::Optimised};

// Forwards to the four-argument fileOutput with the small screen's size.
Console::Options fileOutput(const MemoryFile& file, Console::Output output) {
    return fileOutput(file, output, screenColumns, screenRows);
}

// Plays console calls written as blank-separated words: "M3,4" moves the cursor to column 3,
// row 4; "A12" sets attribute 12 (hex as 0x1E); "Wab_c" writes a, b, a blank and c; "F" flushes
// and then calls endOfFrame.
template <typename EndOfFrame>
void play(std::string_view script, std::initializer_list<Console*> consoles,
          EndOfFrame endOfFrame) {
    // Cuts the script at each blank. Two blanks in a row give an empty word, which is skipped.
    std::size_t at = 0;
    while (at < script.size()) {
        std::size_t end = script.find(' ', at);
        if (end == std::string_view::npos) end = script.size();
        const std::string word(script.substr(at, end - at));
        // One past the end after the last word, where the loop's condition stops before substr
        // could be called with it.
        at = end + 1;
        if (word.empty()) continue;
        const std::string argument = word.substr(1);
        // Every console gets a word before the next word is read, so all of them stand at the same
        // point whenever a frame ends.
        for (Console* console : consoles) {
            switch (word[0]) {
            case 'M': {
                const std::size_t comma = argument.find(',');
                // stoi takes a sign, so "M-2,1" moves to column -2, left of the screen.
                // Coordinates are 16 bits wide, so a script can go no further than 32767.
                console->setCursor(static_cast<std::int16_t>(std::stoi(argument.substr(0, comma))),
                                   static_cast<std::int16_t>(std::stoi(argument.substr(comma + 1))));
                break;
            }
            case 'A':
                // Base 0 lets the prefix decide: "12" is twelve and "0x1E" is thirty.
                console->setAttribute(static_cast<std::uint16_t>(std::stoi(argument, nullptr, 0)));
                break;
            case 'W':
                // A real blank would end the word, so an underscore stands for it and cannot
                // itself be written.
                for (char c : argument) console->write(c == '_' ? ' ' : c);
                break;
            case 'F':
                console->flush();
                break;
            default:
                // FAIL returns from play alone, and only from a void function; the test that
                // called it carries on.
                FAIL() << "unknown word " << word;
            }
        }
        // Called once per frame, after the last console has flushed, not once per console.
        if (word[0] == 'F') endOfFrame();
    }
}

void play(std::string_view script, Console& console) {
    play(script, {&console}, [] {});
}

// An attribute holds the foreground in its low four bits and the background in the next four, with
// blue as 1 and red as 4. ANSI numbers have those two the other way round, so light red, 12
// (binary 1100), must show as 9 (binary 1001).
TEST(ConsoleOutput, AttributesMapToAnsiColours) {
    struct Case {
        // Without a value setAttribute is never called, and the text must keep the terminal's own
        // colours.
        std::optional<std::uint16_t> attribute;
        int fg;
        int bg;
    };
    const Case cases[] = {
        {std::nullopt, VtermScreen::defaultColour, VtermScreen::defaultColour},
        {10, 10, 0},   // light green
        {12, 9, 0},    // light red
        {13, 13, 0},   // light magenta
        {14, 11, 0},   // yellow
        {15, 15, 0},   // bright white, on black rather than the terminal's own background
        {0x1E, 11, 4}, // yellow on blue
        {0xC7, 7, 9},  // grey on light red
    };
    for (const Console::Output output : bothOutputs) {
        for (const Case& c : cases) {
            // 0xFFFF only labels the case without an attribute in a failure message; it is never
            // set.
            SCOPED_TRACE(testing::Message() << "attribute " << c.attribute.value_or(0xFFFF)
                                            << (output == Console::Output::Literal ? " literal"
                                                                                  : " optimised"));
            MemoryFile file;
            VtermScreen screen(screenColumns, screenRows);
            {
                // The console ends with this block, so anything it sends on ending is in the file
                // before the screen reads it.
                Console console(fileOutput(file, output));
                if (c.attribute) console.setAttribute(*c.attribute);
                play("M2,1 Wx F", console);
            }
            screen.feedFrom(file.descriptor());
            EXPECT_EQ(screen.cell(2, 1), (VtermScreen::Cell{'x', c.fg, c.bg}));
        }
    }
}

// What was on the screen before the run, and the colour the terminal was left in.
constexpr std::string_view earlierScreen = "\x1b[2;3Hjunk\x1b[6;12Hmore junk\x1b[31m";

struct Size {
    int columns;
    int rows;
};

// Plays a script on a literal and an optimised console side by side and compares the two
// screens after every frame and after the consoles end. The consoles are told consoleSize
// (0 x 0: none, as for a file) and the screens have screenSize.
void expectSameScreens(std::string_view script, Size consoleSize = {screenColumns, screenRows},
                       Size screenSize = {screenColumns, screenRows},
                       const std::function<void(const VtermScreen&)>& atTheEnd = {}) {
    MemoryFile literalFile;
    MemoryFile optimisedFile;
    // Receives the earlier screen and nothing else, to tell at the end whether the script changed
    // anything.
    VtermScreen before(screenSize.columns, screenSize.rows);
    VtermScreen literalScreen(screenSize.columns, screenSize.rows);
    VtermScreen optimisedScreen(screenSize.columns, screenSize.rows);
    // All three start with the same leftovers. A console that wrongly took the screen for blank
    // would leave some of "junk" standing, and the comparison would show it.
    for (VtermScreen* screen : {&before, &literalScreen, &optimisedScreen}) screen->feed(earlierScreen);
    const auto compare = [&](const std::string& when) {
        literalScreen.feedFrom(literalFile.descriptor());
        optimisedScreen.feedFrom(optimisedFile.descriptor());
        EXPECT_EQ(literalScreen.difference(optimisedScreen), "") << when;
    };
    {
        // Both consoles live only in this block, so the comparison after it also covers what they
        // send on ending.
        Console literal(fileOutput(literalFile, Console::Output::Literal, consoleSize.columns,
                                   consoleSize.rows));
        Console optimised(fileOutput(optimisedFile, Console::Output::Optimised,
                                     consoleSize.columns, consoleSize.rows));
        int frame = 0;
        play(script, {&literal, &optimised},
             [&] { compare("after frame " + std::to_string(++frame)); });
    }
    compare("after the consoles ended");
    // Two untouched screens match as well, so a script that draws nothing would otherwise pass.
    EXPECT_NE(literalScreen.difference(before), "") << "the script drew nothing";
    // Agreement alone does not prove the screens right; here a caller can check the cells it
    // expects.
    if (atTheEnd) atTheEnd(optimisedScreen);
}

// The name becomes the test's name, so within the suite it must be unique and made of letters and
// digits.
struct Sequence {
    const char* name;
    const char* script;
};

void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

// Holds no state of its own; it only carries the script to the test.
class LiteralAndOptimised : public testing::TestWithParam<Sequence> {};

TEST_P(LiteralAndOptimised, LeaveTheSameScreen) { expectSameScreens(GetParam().script); }

// A frame in the renderer's manner: the text is blanked and rewritten, then each mark is drawn in
// its colour and the attribute put back to 15. It is a macro so that frames and words join as
// adjacent string literals; the closing blank keeps the next word apart.
#define FRAME_ONE                                                                         \
    "M1,1 W_________ M1,1 W0.000000 A12 M5,3 WT A15 A13 M3,2 Wo M7,2 Wo A15 A10 M8,3 WF " \
    "A15 A14 M2,2 W@ A15 M1,4 W- M2,4 W- M3,4 W- M4,4 W- F "
// The following frame: the marks at columns 3, 7 and 2 of row 2 are blanked first, then "o"
// appears at column 4 and "@" at column 3. The blanks must come first, since "@" lands on a cell
// just blanked.
#define FRAME_TWO                                                                         \
    "M3,2 W_ M7,2 W_ M2,2 W_ M1,1 W_________ M1,1 W0.800000 A12 M5,3 WT A15 A13 M4,2 Wo " \
    "A15 A10 M8,3 WF A15 A14 M3,2 W@ A15 M1,4 W- M2,4 W- M3,4 W- M4,4 W- F "

// Each script aims at a place where leaving out output could go wrong. RendererFrames repeats its
// second frame, so the third changes nothing. BlanksOverTheEarlierScreen writes blanks exactly
// over "junk", at column 2 of row 1, and over the first letter of "more junk", at column 11 of row
// 5: they must be sent although they look like nothing. ColourAndMoveWithoutWrites flushes frames
// in which no character was written.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LiteralAndOptimised,
    testing::Values(
        Sequence{"RendererFrames", FRAME_ONE FRAME_TWO FRAME_TWO},
        Sequence{"OverwritesAndRecolouring", "M2,2 Wab M2,2 Wx F M2,2 Wxb F A12 M3,2 Wb F A15 M3,2 Wb F"},
        Sequence{"LastColumnAndCorner",
                 "M18,0 Wabcd F M19,5 Wxy F M0,5 Wz F M18,0 Wab M5,5 Wq F M19,0 Wb F M17,0 Wxab F"},
        Sequence{"OffTheScreen",
                 "M-2,1 Wabcd M18,3 Wxyz M0,6 Wq M0,32767 Wq M32767,0 Wqq M0,-1 Wq F M-1,2 Wxy F"},
        Sequence{"BeforeAnyMoveOrColour", "Whi F M5,1 Wa A12 M1,1 Wb F A10 Wyo F"},
        Sequence{"ColourAndMoveWithoutWrites", "M3,3 Wa A12 M10,4 F A15 F M0,0 F Wz F"},
        Sequence{"BackgroundColours",
                 "A0x1E M1,1 Wab A0x1C Wc A0xC7 Wd A0x17 M1,1 Wa F A0x1E M1,1 Wab F"},
        Sequence{"BlanksOverTheEarlierScreen", "M2,1 W____ M11,5 W_ F M2,1 W____ F"},
        Sequence{"CursorLeftOffTheScreen",
                 FRAME_ONE "M1,30 F M3,2 Wq F M25,1 F M-3,-4 F M18,2 Wxyz F " FRAME_TWO "M40,9 F"}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// Random calls, more of them near the edges, with the renderer's characters and colours.
std::string randomScript(unsigned seed) {
    // The standard fixes this generator's numbers but not how uniform_int_distribution uses them,
    // so a seed repeats its script only with the same standard library.
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const char* attributes[] = {"10", "12", "13", "14", "15", "0x1E", "0xC7"};
    const char characters[] = "ab_-|o@";
    std::string script;
    for (int i = 0; i < 600; ++i) {
        // Of twenty draws, six move, three set a colour, ten write and one flushes, so 600 calls
        // make about thirty frames.
        const int kind = pick(0, 19);
        if (kind < 6) {
            // One move in ten goes to the largest column. The others reach three cells past either
            // side and two rows above or below the screen, so writes also start outside and run
            // in.
            const int column = pick(0, 9) == 0 ? 32767 : pick(-3, screenColumns + 2);
            script += "M" + std::to_string(column) + "," + std::to_string(pick(-2, screenRows + 1));
        } else if (kind < 9) {
            script += std::string("A") + attributes[pick(0, 6)];
        } else if (kind < 19) {
            script += "W";
            // The highest index is 6, which leaves out the string's closing zero. The underscore
            // among the characters makes play write a blank.
            for (int n = pick(1, 4); n > 0; --n) script += characters[pick(0, 6)];
        } else {
            script += "F";
        }
        script += ' ';
    }
    // The last flush brings the calls after the last random one into a compared frame.
    return script + "F";
}

TEST(ConsoleOutput, RandomCallsLeaveTheSameScreenLiteralAndOptimised) {
    // The seeds are fixed so that a failure can be run again; the trace names the one that failed.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        expectSameScreens(randomScript(seed));
    }
}

TEST(ConsoleOutput, OptimisedSendsNothingForARepeatedFrame) {
    // Bytes of each frame; the first frame's speed text is still in the terminal's colours, so
    // the second frame changes it and the third repeats the second.
    std::vector<std::uint64_t> frameBytes[2];
    for (int i = 0; i < 2; ++i) {
        MemoryFile file;
        Console console(fileOutput(file, bothOutputs[i]));
        std::uint64_t before = 0;
        // bytesWritten is a running total, so each frame's share is the growth since the last
        // flush. What a console sends on ending is not counted.
        play(FRAME_ONE FRAME_ONE FRAME_ONE, {&console}, [&] {
            frameBytes[i].push_back(console.bytesWritten() - before);
            before = console.bytesWritten();
        });
    }
    const auto& literal = frameBytes[0];
    const auto& optimised = frameBytes[1];
    // Fatal, because the lines below index up to the third frame.
    ASSERT_EQ(optimised.size(), 3u);
    EXPECT_LT(optimised[0], literal[0]);
    // The literal console sends a repeated frame again, which shows that the zero below comes from
    // the optimising and not from a counter that stands still.
    EXPECT_GT(literal[2], 0u);
    EXPECT_EQ(optimised[2], 0u);
}

TEST(ConsoleOutput, CellsOffTheScreenAreSkippedNotWrapped) {
    for (const Console::Output output : bothOutputs) {
        MemoryFile file;
        VtermScreen screen(10, 4);
        {
            Console console(fileOutput(file, output, 10, 4));
            // On a 10 by 4 screen, "abcd" from column 8 keeps a and b; c and d must not turn up on
            // row 2. With "xy" from column -1, x is dropped but still moves the cursor on, so y
            // lands in column 0. In the corner p shows and q is dropped, without scrolling the
            // screen. Both z's lie off the rows.
            play("M8,1 Wabcd M-1,0 Wxy M9,3 Wpq M0,4 Wz M3,-1 Wz F", console);
        }
        screen.feedFrom(file.descriptor());
        EXPECT_EQ(screen.text(0), "y         ");
        EXPECT_EQ(screen.text(1), "        ab");
        EXPECT_EQ(screen.text(2), "          ");
        EXPECT_EQ(screen.text(3), "         p");
    }
}

TEST(ConsoleOutput, CellsPastTheSixteenBitRangeAreSkipped) {
    for (const Console::Output output : bothOutputs) {
        MemoryFile file;
        // Wider than the cell range, so that a "c" wrongly sent to column 32768 would have a place
        // to show.
        VtermScreen screen(32770, 1);
        {
            // A file has no screen size: only the cell range bounds the output.
            Console console(fileOutput(file, output, 0, 0));
            // a and b take columns 32766 and 32767, the last a signed 16-bit number can hold; c
            // would need 32768 and is dropped.
            play("M32766,0 Wabc F", console);
        }
        screen.feedFrom(file.descriptor());
        EXPECT_EQ(screen.cell(32766, 0).c, 'a');
        EXPECT_EQ(screen.cell(32767, 0).c, 'b');
        EXPECT_EQ(screen.cell(32768, 0).c, ' ');
    }
}

// The program ends with the cursor at row 30, below the scene; on a shorter terminal the
// prompt must still come after the scene, on the bottom row, as the terminal clamps the move.
std::string shown(VtermScreen::Position at) {
    // As text, so that a mismatch prints both positions readably.
    return "(" + std::to_string(at.column) + ", " + std::to_string(at.row) + ")";
}

TEST(ConsoleOutput, ACursorLeftOffTheScreenEndsTheFrameClampedOntoIt) {
    struct Case {
        const char* last;
        VtermScreen::Position cursor;
    };
    // On 80 by 24 the last cell is (79, 23), and each coordinate is clamped on its own: (100, 3)
    // becomes (79, 3). Writing "xyz" from column 78 moves the cursor to 81, which must show as 79.
    // In the last case rows 30 and 31 both come out as 23.
    const Case cases[] = {
        {"M1,30 F", {1, 23}},
        {"M100,3 F", {79, 3}},
        {"M85,40 F", {79, 23}},
        {"M-5,4 F", {0, 4}},
        {"M78,5 Wxyz F", {79, 5}},
        {"M1,30 F M1,31 F", {1, 23}},
    };
    for (const Console::Output output : bothOutputs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.last
                                            << (output == Console::Output::Literal ? " literal"
                                                                                  : " optimised"));
            MemoryFile file;
            VtermScreen screen(80, 24);
            {
                Console console(fileOutput(file, output, 80, 24));
                // Draws a scene first, so that there is something a wrong move could disturb.
                play(FRAME_ONE, console);
                play(c.last, console);
                screen.feedFrom(file.descriptor());
                EXPECT_EQ(shown(screen.cursor()), shown(c.cursor));
                // The "@" still on row 2 shows that moving below the bottom did not scroll the
                // scene.
                EXPECT_EQ(screen.cell(2, 2).c, '@');
            }
            // Read once more after the console's end, which must leave the cursor where the last
            // frame put it.
            screen.feedFrom(file.descriptor());
            EXPECT_EQ(shown(screen.cursor()), shown(c.cursor)) << "after the console ended";
        }
    }
}

// A file has no screen size, so only the cell range bounds where marks may go; cells far out
// are kept out of the console's memory and must still show as written, frame after frame.
TEST(ConsoleOutput, CellsFarOutShowAsWrittenInEveryFrame) {
    struct Case {
        int column;
        int row;
        Size screen;
    };
    // Each screen just holds the two cells written side by side. The cases at 2047 and 2048 lie
    // around one boundary: "ab" from column 2047 puts a before it and b on it, while from 2048
    // both lie beyond.
    const Case cases[] = {
        {30000, 1, {30002, 3}},
        {1, 30000, {3, 30001}},
        {2047, 2, {2049, 3}},
        {2048, 2, {2050, 3}},
        {2, 2048, {4, 2049}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.column << ", " << c.row);
        const std::string at = "M" + std::to_string(c.column) + "," + std::to_string(c.row) + " ";
        const std::string next =
            "M" + std::to_string(c.column + 1) + "," + std::to_string(c.row) + " ";
        // Six frames: "ab"; the same again; a recoloured and b replaced by x; a recoloured once
        // more with z drawn near the origin; x blanked in colour 13; and a repeated. Far cells are
        // thus repeated, recoloured, replaced and blanked, alone and beside a near one.
        const std::string script = at + "Wab F " + at + "Wab F A12 " + at + "Wa A15 Wx F " + at +
                                   "Wa M1,1 Wz F A13 " + next + "W_ A15 F " + at + "Wa F";
        // A size of 0 x 0 tells the consoles of no screen edge. The cells are checked by value
        // too, since both consoles could be wrong in the same way.
        expectSameScreens(script, {0, 0}, c.screen, [&](const VtermScreen& screen) {
            EXPECT_EQ(screen.cell(c.column, c.row), (VtermScreen::Cell{'a', 15, 0}));
            // The blank keeps the colour it was written in, although the attribute went back to 15
            // before the flush.
            EXPECT_EQ(screen.cell(c.column + 1, c.row), (VtermScreen::Cell{' ', 13, 0}));
            EXPECT_EQ(screen.cell(1, 1), (VtermScreen::Cell{'z', 15, 0}));
        });
    }
}

// The in-memory terminal against a real terminal emulator: an optimised console painting into
// memory leaves, after every frame, the characters, colours and cursor that a literal console's
// bytes leave on a terminal of the same size.
VtermScreen::Cell asShown(const MemoryTerminal::Cell& cell) {
    // Windows colour bits (blue 1, green 2, red 4) in ANSI's order (red 1, green 2, blue 4).
    const auto ansi = [](int colour) { return (colour & 0b1010) | (colour & 1) << 2 | (colour & 4) >> 2; };
    // Tested before the bits are taken apart, since this value stands for the terminal's own
    // colours and not for a pair of them.
    if (cell.attribute == Frame::terminalColours) {
        return {cell.character, VtermScreen::defaultColour, VtermScreen::defaultColour};
    }
    // The shift binds tighter than the mask, so the background is the second group of four bits.
    // For 0xC7 the foreground 7 stays 7 and the background 12 becomes 9.
    return {cell.character, ansi(cell.attribute & 0xF), ansi(cell.attribute >> 4 & 0xF)};
}

void expectSameAsTerminal(std::string_view script) {
    MemoryFile literalFile;
    VtermScreen screen(screenColumns, screenRows);
    auto owned = std::make_unique<MemoryTerminal>(screenColumns, screenRows);
    // Moving the unique_ptr hands over ownership but leaves the terminal where it is, so this
    // reference stays good for as long as the console owns it.
    const MemoryTerminal& memory = *owned;
    Console literal(fileOutput(literalFile, Console::Output::Literal));
    Console::Options options;
    options.columns = screenColumns;
    options.rows = screenRows;
    Console optimised(std::move(owned), options);
    int frame = 0;
    play(script, {&literal, &optimised}, [&] {
        ++frame;
        screen.feedFrom(literalFile.descriptor());
        for (int row = 0; row < screenRows; ++row) {
            for (int column = 0; column < screenColumns; ++column) {
                // ASSERT returns from this lambda only: the first wrong cell ends the check of its
                // frame, and play goes on with the next one.
                ASSERT_EQ(asShown(memory.cell(column, row)), screen.cell(column, row))
                    << "frame " << frame << " at " << column << ", " << row;
            }
        }
        EXPECT_EQ(shown({memory.cursor().column, memory.cursor().row}), shown(screen.cursor()))
            << "frame " << frame;
    });
    // A script without a flush would compare nothing and pass.
    EXPECT_GT(frame, 0);
}

TEST(MemoryTerminal, HoldsTheScreenATerminalShows) {
    // The last script ends by writing "xy" in the bottom right corner, where y falls off the
    // screen and neither side may scroll.
    for (const Sequence& sequence : {Sequence{"RendererFrames", FRAME_ONE FRAME_TWO FRAME_TWO},
                                     Sequence{"BackgroundColours",
                                              "A0x1E M1,1 Wab A0x1C Wc A0xC7 Wd A0x17 M1,1 Wa F A0x1E M1,1 Wab F"},
                                     Sequence{"OffTheScreenAndCursor",
                                              FRAME_ONE "M1,30 F M3,2 Wq F M25,1 F M-3,-4 F M18,2 Wxyz F M19,5 Wxy F"}}) {
        SCOPED_TRACE(sequence.name);
        expectSameAsTerminal(sequence.script);
    }
    // The same seeds as in the comparison of the two outputs, so a failure in just one of the
    // tests helps to tell which side is wrong.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        expectSameAsTerminal(randomScript(seed));
    }
}

TEST(MemoryTerminal, GivesTypedKeysOneAPollThenNone) {
    auto owned = std::make_unique<MemoryTerminal>(4, 2);
    // Taken before the move below, after which owned is null.
    MemoryTerminal& memory = *owned;
    Console console(std::move(owned), Console::Options{});
    // 0 means that no key is waiting; each poll takes one key, in the order typed.
    EXPECT_EQ(console.pollKey(), 0);
    memory.type("ed");
    EXPECT_EQ(console.pollKey(), 'e');
    EXPECT_EQ(console.pollKey(), 'd');
    EXPECT_EQ(console.pollKey(), 0);
    play("M1,0 Wab M0,1 Wxyzw F", console);
    // "xyzw" fills the four-column bottom row to its last cell, and "ab" must still stand on the
    // row above. text ends each row with a newline and keeps its blanks.
    EXPECT_EQ(memory.text(), " ab \nxyzw\n");
    EXPECT_FALSE(console.outputFailed());
}

}  // namespace
}  // namespace roadsim
