#pragma once
// One frame's changes to the screen, in the order they are painted: the cell buffer's diff,
// which the VT encoder turns into bytes and a console without VT paints through its own API.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace roadsim {

struct Frame {
    // Attribute of output made before any setAttribute: whatever colours the terminal had.
    // No attribute brings them back, so runs in them come first in a frame.
    static constexpr std::int32_t terminalColours = -1;

    // The ANSI palette index (red 1, green 2, blue 4, bright 8 more) of four Windows attribute
    // bits (blue 1, green 2, red 4, intensity 8): the bit order differs.
    static constexpr int paletteIndex(std::int32_t bits) {
        return static_cast<int>(((bits & 1) << 2) | (bits & 2) | ((bits & 4) >> 2) | (bits & 8));
    }

    // Where a terminal's cursor stands. After a write in the last column a VT terminal holds
    // a pending wrap: the next character would go to the start of the next row, so only a
    // move is safe there.
    struct Cursor {
        bool known = false;
        std::int32_t column = 0;
        std::int32_t row = 0;
        bool wrapPending = false;

        bool readyAt(std::int32_t c, std::int32_t r) const {
            return known && !wrapPending && column == c && row == r;
        }
        bool standsAt(const Cursor& other) const {
            return known && other.known && column == other.column && row == other.row;
        }
        void moved(std::int32_t c, std::int32_t r) {
            known = true;
            column = c;
            row = r;
            wrapPending = false;
        }
        // `columns` 0: no right edge known.
        void wrote(std::int32_t columns) {
            if (column == columns - 1) {
                wrapPending = true;
            } else {
                ++column;
            }
        }
    };

    // Changed cells side by side in one row, all in one attribute, every one on the screen.
    struct Run {
        std::int32_t row;
        std::int32_t column;
        std::int32_t attribute;  // Windows-style, or terminalColours
        std::string_view text;   // printable ASCII, one character a cell; points into `text`
    };

    // The screen is cleared first, to the terminal's own colours (after a resize or a stop):
    // the runs then hold every cell drawn so far that is on the screen.
    bool clearFirst = false;
    std::vector<Run> runs;
    std::string text;
    // After the runs the cursor and the attribute stand where the console's calls left them,
    // as if each call had been sent as made. An unknown cursor is left where the runs put it.
    Cursor cursor;
    std::int32_t attribute = terminalColours;
};

}  // namespace roadsim
