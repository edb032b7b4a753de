#pragma once
// VT bytes for what the console draws (cursor moves, colours from the Windows-style attribute,
// text), gathered into one frame, and where the terminal's cursor and colour stand after them.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/frame.hpp"

namespace roadsim {

class VtEncoder {
public:
    static constexpr std::string_view hideCursor = "\x1b[?25l";
    // The terminal's own colours and a visible cursor, as before the run.
    static constexpr std::string_view restore = "\x1b[0m\x1b[?25h";

    // For the pending wrap after the last column; 0 when the screen has no known width.
    void setColumns(std::int32_t columns) { width = columns; }
    // What the terminal's cursor or colour now are is not known (after a resize, or after
    // someone else wrote to the terminal).
    void forgetCursor() { shown.known = false; }
    void forgetColours() { shownAttribute = Frame::terminalColours; }

    void move(std::int32_t c, std::int32_t r);
    // `whole` sends both colours even where they are unchanged.
    void attribute(std::int32_t a, bool whole);
    // One character at (c, r): moves there first unless the cursor already stands there.
    void put(std::int32_t c, std::int32_t r, char ch);
    // A frame: the clear it asks for, its runs, then its cursor and attribute.
    void paint(const Frame& frame);
    // Moves to `cursor` when it is known and the terminal's cursor is not ready there.
    void moveUnlessReady(const Frame::Cursor& cursor);
    // Gives the terminal its colours and cursor back, when anything was drawn.
    void end();
    // The bytes that end a run from anywhere, even from the middle of a sequence: `cursor` (when
    // known), the terminal's own colours, the cursor shown.
    static std::string ending(const Frame::Cursor& cursor);

    // Bytes gathered since the last take; the caller sends them and clears the string.
    std::string& bytes() { return out; }

private:
    void begin();
    void clear();
    // Puts the sequence that sets `a` at `at`; returns where it ends.
    char* putAttribute(char* at, std::int32_t a, bool whole);
    // Moves the cursor on past `count` characters written.
    void wrote(std::size_t count);

    std::string out;
    bool started = false;  // output has begun, so the cursor is hidden
    std::int32_t width = 0;
    Frame::Cursor shown;
    std::int32_t shownAttribute = Frame::terminalColours;
};

}  // namespace roadsim
