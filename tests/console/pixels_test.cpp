/*
 * Checks the picture drawPixels makes of a terminal screen, as three colour bytes per pixel.
 * Picture sends characters through a Console into a MemoryTerminal, and draw() flushes them and
 * renders that screen into a byte buffer. The tests then look at single pixels, at the set of
 * colours in a cell or at its pattern of lit pixels. Cells are put first and draw() comes before
 * any reading, since the buffer is empty until then.
 */
#include "console/pixels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/memory_terminal.hpp"

namespace roadsim {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// A screen drawn through a console, then as pixels.
class Picture {
public:
    Picture(int columns, int rows) : columns(columns), rows(rows) {
        auto owned = std::make_unique<MemoryTerminal>(columns, rows);
        // The console takes ownership of the terminal below, so a plain pointer is kept for
        // drawPixels; it is valid as long as the console lives.
        screen = owned.get();
        Console::Options options;
        options.columns = columns;
        options.rows = rows;
        console = std::make_unique<Console>(std::move(owned), options);
    }

    void put(int column, int row, char c, int attribute = -1) {
        // A negative attribute sets nothing, so the character takes whichever one was set last.
        if (attribute >= 0) console->setAttribute(static_cast<std::uint16_t>(attribute));
        console->setCursor(static_cast<std::int16_t>(column), static_cast<std::int16_t>(row));
        console->write(c);
    }

    void draw() {
        // drawPixels reads the terminal, which has the characters only after the flush.
        console->flush();
        // The filler 0xAB (171) is in none of the expected colours, so a byte that drawPixels
        // skipped can be told apart.
        pixels.assign(static_cast<std::size_t>(columns * pixelCellWidth * rows * pixelCellHeight * 3), 0xAB);
        drawPixels(*screen, pixels.data());
    }

    Rgb at(int x, int y) const {
        // Pixels run left to right, then down, across the whole picture and not cell by cell.
        // Nothing checks the range: x and y must lie inside the picture.
        const std::size_t i = (static_cast<std::size_t>(y) * columns * pixelCellWidth + x) * 3;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
    // The colours a cell's pixels take.
    std::set<Rgb> colours(int column, int row) const {
        // A set keeps each colour once: a blank cell gives one entry, a cell with a glyph normally
        // two.
        std::set<Rgb> seen;
        for (int y = 0; y < pixelCellHeight; ++y) {
            for (int x = 0; x < pixelCellWidth; ++x) seen.insert(at(column * pixelCellWidth + x, row * pixelCellHeight + y));
        }
        return seen;
    }
    // Which of a cell's pixels are not `background`, row by row.
    std::string shape(int column, int row, Rgb background = {0, 0, 0}) const {
        // One character per pixel, so two cells give equal strings exactly when the same pixels
        // are lit.
        std::string bits;
        for (int y = 0; y < pixelCellHeight; ++y) {
            for (int x = 0; x < pixelCellWidth; ++x) {
                bits += at(column * pixelCellWidth + x, row * pixelCellHeight + y) == background ? '.' : '#';
            }
        }
        return bits;
    }

    std::vector<std::uint8_t> pixels;

private:
    int columns;
    int rows;
    const MemoryTerminal* screen = nullptr;
    std::unique_ptr<Console> console;
};

constexpr Rgb black{0, 0, 0};

TEST(Pixels, EachCellInItsAttributesColoursFromXtermsPalette) {
    // The low four bits are the foreground and the next four the background, each made of 1 blue,
    // 2 green, 4 red and 8 bright. So 0x1C is 12 on 1, bright red on blue, and 0x62 is 2 on 6,
    // green on red plus green, which is yellow.
    const struct {
        int attribute;
        Rgb foreground;
        Rgb background;
    } cases[] = {
        {10, {0, 255, 0}, black},      // the destination, light green
        {12, {255, 0, 0}, black},      // a sign, light red
        {13, {255, 0, 255}, black},    // a vehicle, light magenta
        {14, {255, 255, 0}, black},    // the car, yellow
        {15, {255, 255, 255}, black},  // outlines, bright white
        {0x1C, {255, 0, 0}, {0, 0, 238}},
        {0x62, {0, 205, 0}, {205, 205, 0}},
    };
    Picture picture(8, 2);
    // Before any attribute: the terminal's own colours.
    picture.put(0, 1, '@');
    // Attributes stay set from one put to the next, so the '@' without one had to come before
    // these.
    for (std::size_t i = 0; i < std::size(cases); ++i) picture.put(static_cast<int>(i), 0, '@', cases[i].attribute);
    picture.draw();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Equal sets mean that both colours occur in the cell and no third one does, such as a
        // blended edge.
        EXPECT_EQ(picture.colours(static_cast<int>(i), 0), (std::set<Rgb>{cases[i].foreground, cases[i].background}))
            << cases[i].attribute;
    }
    EXPECT_EQ(picture.colours(0, 1), (std::set<Rgb>{{229, 229, 229}, black}));
    // A cell nothing was written to is blank: the terminal's background.
    EXPECT_EQ(picture.colours(5, 1), std::set<Rgb>{black});
    // Every byte of the picture was written.
    for (const std::uint8_t byte : picture.pixels) ASSERT_NE(byte, 0xAB);
}

TEST(Pixels, EveryCharacterOfASceneHasAShapeOfItsOwn) {
    const std::string scene = "0123456789.-@oFTB|?x";
    Picture picture(static_cast<int>(scene.size()), 1);
    // The same attribute throughout, so cells can differ only by their glyph.
    for (std::size_t i = 0; i < scene.size(); ++i) picture.put(static_cast<int>(i), 0, scene[i], 15);
    picture.draw();
    std::set<std::string> shapes;
    for (std::size_t i = 0; i < scene.size(); ++i) {
        const std::string shape = picture.shape(static_cast<int>(i), 0);
        EXPECT_NE(shape.find('#'), std::string::npos) << scene[i];
        shapes.insert(shape);
    }
    // The set drops duplicates: two characters drawn alike would leave fewer than the scene's 20
    // shapes.
    EXPECT_EQ(shapes.size(), scene.size());
}

// Outlines are drawn as lines: '-' cells side by side and '|' cells one over the other join up.
TEST(Pixels, OutlinesJoinUp) {
    Picture picture(3, 3);
    for (int c = 0; c < 3; ++c) picture.put(c, 0, '-', 15);
    // Starts at row 1, as row 0 holds the dashes.
    for (int r = 1; r < 3; ++r) picture.put(1, r, '|', 15);
    picture.draw();
    const auto lit = [&](int x, int y) { return picture.at(x, y) != black; };
    int fullRows = 0;
    for (int y = 0; y < pixelCellHeight; ++y) {
        bool full = true;
        // Runs across all three cells, so a gap at any cell edge spoils the row. One full row is
        // enough; how thick the line is stays open.
        for (int x = 0; x < 3 * pixelCellWidth; ++x) full = full && lit(x, y);
        fullRows += full ? 1 : 0;
    }
    EXPECT_GT(fullRows, 0);
    int fullColumns = 0;
    // Only the middle column's pixels, over cell rows 1 and 2, where the bars stand.
    for (int x = pixelCellWidth; x < 2 * pixelCellWidth; ++x) {
        bool full = true;
        for (int y = pixelCellHeight; y < 3 * pixelCellHeight; ++y) full = full && lit(x, y);
        fullColumns += full ? 1 : 0;
    }
    EXPECT_GT(fullColumns, 0);
}

}  // namespace
}  // namespace roadsim
