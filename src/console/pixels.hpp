#pragma once
// A terminal screen held in memory as a picture: each cell drawn with a small built-in bitmap
// font in the colours of xterm's default palette, for videos and pictures of a run.

#include <cstdint>

#include "console/memory_terminal.hpp"

namespace roadsim {

// The size of one cell in pixels.
inline constexpr std::int32_t pixelCellWidth = 8;
inline constexpr std::int32_t pixelCellHeight = 16;

// Writes the screen as rows of RGB pixels, top row first: rows x 16 pixel rows of columns x 8
// pixels, three bytes each, into `out`, which must hold that many bytes. Characters the font
// lacks show as a box; the terminal's own colours are light grey on black.
void drawPixels(const MemoryTerminal& screen, std::uint8_t* out);

}  // namespace roadsim
