// VT sequences: ESC[row;columnH moves, SGR colours, text; one string per frame.

#include "console/vt_encoder.hpp"

#include <charconv>

namespace roadsim {
namespace {

// SGR colour code of four Windows attribute bits: the bright ones from base + 60.
int colourCode(std::int32_t bits, int base) {
    const int index = Frame::paletteIndex(bits);
    return (index >= 8 ? base + 60 : base) + (index & 7);
}

// Sequences are put together in a small buffer and appended in one go: a frame is made of
// many short ones.
char* putNumber(char* at, int value) { return std::to_chars(at, at + 11, value).ptr; }

char* putMove(char* at, std::int32_t c, std::int32_t r) {
    *at++ = '\x1b';
    *at++ = '[';
    at = putNumber(at, r + 1);
    *at++ = ';';
    at = putNumber(at, c + 1);
    *at++ = 'H';
    return at;
}

void appendMove(std::string& out, std::int32_t c, std::int32_t r) {
    char sequence[32];
    out.append(sequence, putMove(sequence, c, r));
}

}  // namespace

void VtEncoder::begin() {
    if (started) return;
    started = true;
    out += hideCursor;
}

void VtEncoder::move(std::int32_t c, std::int32_t r) {
    begin();
    appendMove(out, c, r);
    shown.moved(c, r);
}

void VtEncoder::clear() {
    begin();
    // Erasing fills with the current background: the terminal's own colours first.
    out += "\x1b[0m\x1b[2J";
    forgetCursor();
    forgetColours();
}

std::string VtEncoder::ending(const Frame::Cursor& cursor) {
    // CAN cancels an escape sequence cut in half.
    std::string bytes = "\x18";
    if (cursor.known) appendMove(bytes, cursor.column, cursor.row);
    bytes += restore;
    return bytes;
}

void VtEncoder::attribute(std::int32_t a, bool whole) {
    begin();
    char sequence[16];
    out.append(sequence, putAttribute(sequence, a, whole));
}

char* VtEncoder::putAttribute(char* at, std::int32_t a, bool whole) {
    const std::int32_t fg = a & 0xF;
    const std::int32_t bg = (a >> 4) & 0xF;
    const bool fromTerminal = shownAttribute == Frame::terminalColours;
    const bool sendFg = whole || fromTerminal || (shownAttribute & 0xF) != fg;
    const bool sendBg = whole || fromTerminal || ((shownAttribute >> 4) & 0xF) != bg;
    *at++ = '\x1b';
    *at++ = '[';
    if (sendFg) at = putNumber(at, colourCode(fg, 30));
    if (sendFg && sendBg) *at++ = ';';
    if (sendBg) at = putNumber(at, colourCode(bg, 40));
    *at++ = 'm';
    shownAttribute = a;
    return at;
}

void VtEncoder::wrote(std::size_t count) {
    // Unless the text reaches the last column, the cursor just moves on past it.
    if (width > 0 && shown.column + static_cast<std::int32_t>(count) >= width) {
        for (std::size_t i = 0; i < count; ++i) shown.wrote(width);
    } else {
        shown.column += static_cast<std::int32_t>(count);
    }
}

void VtEncoder::put(std::int32_t c, std::int32_t r, char ch) {
    if (!shown.readyAt(c, r)) move(c, r);
    begin();
    out += ch;
    shown.wrote(width);
}

void VtEncoder::moveUnlessReady(const Frame::Cursor& cursor) {
    if (cursor.known && !shown.readyAt(cursor.column, cursor.row)) move(cursor.column, cursor.row);
}

void VtEncoder::paint(const Frame& frame) {
    if (frame.clearFirst) clear();
    if (!frame.runs.empty()) {
        begin();
        // Written in place: room for the longest colour and move of every run, and its text.
        constexpr std::size_t longestSequences = 32;
        const std::size_t from = out.size();
        out.resize(from + frame.runs.size() * longestSequences + frame.text.size());
        char* const start = out.data();
        char* at = start + from;
        for (const Frame::Run& run : frame.runs) {
            if (run.attribute != shownAttribute) at = putAttribute(at, run.attribute, false);
            if (!shown.readyAt(run.column, run.row)) {
                at = putMove(at, run.column, run.row);
                shown.moved(run.column, run.row);
            }
            for (const char c : run.text) *at++ = c;
            wrote(run.text.size());
        }
        out.resize(static_cast<std::size_t>(at - start));
    }
    if (frame.attribute != shownAttribute) attribute(frame.attribute, false);
    if (frame.cursor.known && !shown.standsAt(frame.cursor)) move(frame.cursor.column, frame.cursor.row);
}

void VtEncoder::end() {
    if (started) out += restore;
}

}  // namespace roadsim
