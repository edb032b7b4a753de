#include "console/pixels.hpp"

#include <array>
#include <cstring>

namespace roadsim {

namespace {

// Five pixels wide, seven high, the top row first and a row's leftmost pixel in bit 4: the
// digits and point of numbers, the few letters and marks of a scene, and '?', which stands in
// for every byte the console cannot show.
struct Glyph {
    char character;
    std::array<std::uint8_t, 7> rows;
};
constexpr Glyph glyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'@', {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0F}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};
constexpr std::array<std::uint8_t, 7> box{0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

using Bitmap = std::array<std::uint8_t, pixelCellHeight>;  // a row's leftmost pixel in bit 7

// Every printable character's 8 x 16 bitmap: the 5 x 7 glyph one pixel in, its rows doubled.
// Lane outlines join up: '-' runs the cell's full width, '|' its full height.
const std::array<Bitmap, 128>& bitmaps() {
    static const std::array<Bitmap, 128> made = [] {
        std::array<Bitmap, 128> all{};
        const auto place = [](const std::array<std::uint8_t, 7>& rows) {
            Bitmap bitmap{};
            for (std::size_t r = 0; r < rows.size(); ++r) {
                bitmap[1 + 2 * r] = bitmap[2 + 2 * r] = static_cast<std::uint8_t>(rows[r] << 2);
            }
            return bitmap;
        };
        for (int c = 0x21; c < 0x7f; ++c) all[static_cast<std::size_t>(c)] = place(box);
        for (const Glyph& g : glyphs) all[static_cast<std::size_t>(g.character)] = place(g.rows);
        all['-'] = Bitmap{};
        all['-'][7] = all['-'][8] = 0xFF;
        all['|'].fill(0x18);
        return all;
    }();
    return made;
}

using Rgb = std::array<std::uint8_t, 3>;

// xterm's default palette, by ANSI index.
constexpr Rgb palette[16] = {{0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
                             {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
                             {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                             {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
constexpr Rgb terminalForeground = palette[7];
constexpr Rgb terminalBackground = palette[0];

}  // namespace

void drawPixels(const MemoryTerminal& screen, std::uint8_t* out) {
    const std::array<Bitmap, 128>& font = bitmaps();
    const std::size_t rowBytes = static_cast<std::size_t>(screen.getColumns()) * pixelCellWidth * 3;
    for (std::int32_t row = 0; row < screen.getRows(); ++row) {
        std::uint8_t* const top = out + static_cast<std::size_t>(row) * pixelCellHeight * rowBytes;
        for (std::int32_t column = 0; column < screen.getColumns(); ++column) {
            const MemoryTerminal::Cell& cell = screen.cell(column, row);
            const bool own = cell.attribute == Frame::terminalColours;
            const Rgb fg = own ? terminalForeground : palette[Frame::paletteIndex(cell.attribute & 15)];
            const Rgb bg = own ? terminalBackground : palette[Frame::paletteIndex((cell.attribute >> 4) & 15)];
            const auto code = static_cast<unsigned char>(cell.character);
            const Bitmap& bitmap = font[code < 128 ? code : '?'];
            // Each of the cell's pixel rows, built once per distinct bitmap row.
            std::uint8_t* at = top + static_cast<std::size_t>(column) * pixelCellWidth * 3;
            std::uint8_t line[pixelCellWidth * 3];
            int built = -1;
            for (std::int32_t y = 0; y < pixelCellHeight; ++y, at += rowBytes) {
                const std::uint8_t bits = bitmap[static_cast<std::size_t>(y)];
                if (bits != built) {
                    for (int x = 0; x < pixelCellWidth; ++x) {
                        const Rgb& colour = (bits & (0x80 >> x)) != 0 ? fg : bg;
                        std::memcpy(line + x * 3, colour.data(), 3);
                    }
                    built = bits;
                }
                std::memcpy(at, line, sizeof line);
            }
        }
    }
}

}  // namespace roadsim
