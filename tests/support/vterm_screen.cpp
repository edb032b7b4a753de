/*
 * Runs terminal output through a libvterm emulator and turns the resulting screen into plain
 * values that tests can compare. Bytes enter through feed(), directly or by way of feedFrom(), and
 * libvterm updates its grid and cursor as it parses them. cell() translates one grid cell, and
 * text() and difference() are built on it. Cursor visibility arrives by callback during parsing
 * and is kept in the object.
 */
#include "support/vterm_screen.hpp"

#include <unistd.h>
#include <vterm.h>

#include <array>
#include <stdexcept>

namespace roadsim {
namespace {

int colourOf(const VTermColor& colour, bool foreground) {
    // The default test comes first: libvterm marks a default colour with a flag beside its RGB or
    // indexed value. Index 9 gives 9, index 196 gives otherColour.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return VtermScreen::defaultColour;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) return colour.indexed.idx;
    return VtermScreen::otherColour;
}

std::string describe(const VtermScreen::Cell& cell) {
    return "'" + std::string(1, cell.c) + "' fg " + std::to_string(cell.fg) + " bg " +
           std::to_string(cell.bg);
}

}  // namespace

VtermScreen::VtermScreen(int columns, int rows)
    : vt(vterm_new(rows, columns)), columns(columns), rows(rows) {
    if (vt == nullptr) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(vt, 1);
    // libvterm keeps the pointer to this table, so it must outlive the constructor. One table
    // serves all screens; the user pointer tells the callback whose flag to set.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.settermprop = [](VTermProp prop, VTermValue* value, void* visible) {
            if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<bool*>(visible) = value->boolean != 0;
            return 1;
        };
        return c;
    }();
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, &callbacks, &visible);
    vterm_screen_reset(screen, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt); }

// text() and difference() loop up to these members, so they must change together with libvterm's
// own size.
void VtermScreen::resize(int newColumns, int newRows) {
    vterm_set_size(vt, newRows, newColumns);
    columns = newColumns;
    rows = newRows;
}

void VtermScreen::feed(std::string_view bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }

void VtermScreen::feedFrom(int fd) {
    std::array<char, 4096> buffer;
    for (;;) {
        // Continues at the first byte not yet fed: for 5000 new bytes the reads give 4096, 904 and
        // then 0, which ends the loop. An error ends it too.
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(fedBytes));
        if (n <= 0) break;
        feed({buffer.data(), static_cast<std::size_t>(n)});
        fedBytes += n;
    }
}

VtermScreen::Cell VtermScreen::cell(int column, int row) const {
    VTermScreenCell raw{};
    if (vterm_screen_get_cell(vterm_obtain_screen(vt), VTermPos{row, column}, &raw) == 0) {
        throw std::out_of_range("cell outside the screen");
    }
    // Only the cell's first code point counts; combining marks after it are dropped.
    const std::uint32_t ch = raw.chars[0];
    const char c = ch == 0 ? ' ' : (ch < 0x80 ? static_cast<char>(ch) : '?');
    return {c, colourOf(raw.fg, true), colourOf(raw.bg, false)};
}

std::string VtermScreen::text(int row) const {
    std::string line;
    for (int column = 0; column < columns; ++column) line += cell(column, row).c;
    return line;
}

VtermScreen::Position VtermScreen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return {pos.col, pos.row};
}

bool VtermScreen::cursorVisible() const { return visible; }

std::string VtermScreen::difference(const VtermScreen& other) const {
    if (columns != other.columns || rows != other.rows) return "screens of different sizes";
    std::string found;
    int shown = 0;
    // Both loops check the limit, so the fifth differing cell ends the whole scan. The cursor is
    // still compared afterwards.
    for (int row = 0; row < rows && shown < 5; ++row) {
        for (int column = 0; column < columns && shown < 5; ++column) {
            const Cell mine = cell(column, row);
            const Cell theirs = other.cell(column, row);
            if (mine == theirs) continue;
            found += "cell (" + std::to_string(column) + ", " + std::to_string(row) +
                     "): " + describe(mine) + " vs " + describe(theirs) + "\n";
            ++shown;
        }
    }
    const Position here = cursor();
    const Position there = other.cursor();
    if (here != there) {
        found += "cursor (" + std::to_string(here.column) + ", " + std::to_string(here.row) +
                 ") vs (" + std::to_string(there.column) + ", " + std::to_string(there.row) + ")\n";
    }
    if (visible != other.visible) found += "cursor visibility differs\n";
    return found;
}

}  // namespace roadsim
