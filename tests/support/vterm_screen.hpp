#pragma once
// A terminal emulator screen (libvterm) that output bytes are fed into and read back cell by cell.

#include <ostream>
#include <string>
#include <string_view>

struct VTerm;

namespace roadsim {

class VtermScreen {
public:
    // A cell colour is an ANSI palette index 0-15 (8-15 the bright ones) or one of these.
    static constexpr int defaultColour = -1;  // the terminal's own: no SGR colour in effect
    static constexpr int otherColour = -2;    // a 256-colour or RGB colour

    struct Cell {
        char c;  // ' ' for an empty cell, '?' for anything outside ASCII
        int fg;
        int bg;
        bool operator==(const Cell&) const = default;
    };
    struct Position {
        int column;
        int row;
        bool operator==(const Position&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Position& at) {
            return out << "(" << at.column << ", " << at.row << ")";
        }
    };

    // A blank screen in the default colours, cursor visible at (0, 0).
    VtermScreen(int columns, int rows);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    // A new size, as a terminal window resized. The lines are not reflowed: what fits stays,
    // the rest is cut off, and lines scroll up when the cursor's row would fall below the bottom.
    void resize(int columns, int rows);
    void feed(std::string_view bytes);
    // Feeds what has been written to the file fd (a memfd or temp file) since this screen last
    // read it. Reads with pread, so the writer's file offset is left alone.
    void feedFrom(int fd);

    Cell cell(int column, int row) const;
    // The characters of one row, every column.
    std::string text(int row) const;
    Position cursor() const;
    bool cursorVisible() const;
    // Empty when both screens show the same cells and cursor; else where they first differ.
    std::string difference(const VtermScreen& other) const;

private:
    VTerm* vt;
    int columns;
    int rows;
    bool visible = true;
    long long fedBytes = 0;
};

}  // namespace roadsim
