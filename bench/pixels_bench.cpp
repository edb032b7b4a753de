// Frames a second turned into pixels (rgb_array) on an 80 x 24 screen: a scene of outlines
// and marks, and the worst case of a character in every cell.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "console/console.hpp"
#include "console/memory_terminal.hpp"
#include "console/pixels.hpp"

namespace {

// Composes one screen through a Console into a MemoryTerminal, then times only drawPixels turning
// that unchanged screen into bytes. Drawing and buffer allocation happen before the timed loop, so
// neither counts.
constexpr int columns = 80;
constexpr int rows = 24;

void pixels(benchmark::State& state, bool full) {
    auto owned = std::make_unique<roadsim::MemoryTerminal>(columns, rows);
    // Bound before the move below leaves owned null; the terminal object itself stays where it is.
    const roadsim::MemoryTerminal& screen = *owned;
    roadsim::Console::Options options;
    options.columns = columns;
    options.rows = rows;
    roadsim::Console console(std::move(owned), options);
    const auto put = [&](int c, int r, char ch, std::uint16_t attribute) {
        console.setAttribute(attribute);
        console.setCursor(static_cast<std::int16_t>(c), static_cast<std::int16_t>(r));
        console.write(ch);
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (full) {
                // Character and colour both follow c + r, so neighbours differ: a sum of 5 gives
                // '-' in 15, a sum of 6 gives '|' in 10.
                put(c, r, "@oFTB-|0"[(c + r) % 8], static_cast<std::uint16_t>(10 + (c + r) % 6));
            } else if (r % 5 == 3 && c > 0 && c < 76) {
                put(c, r, '-', 15);  // four lanes' outlines
            } else if (r % 5 != 3 && r > 3 && r < 23 && (c == 1 || c == 75)) {
                put(c, r, '|', 15);
            } else if (r % 5 == 1 && r > 3 && c % 9 == 4) {
                // Columns 4, 13, 22 and so on alternate parity, so 'o' and '@' take turns along a
                // lane.
                put(c, r, c % 2 == 0 ? 'o' : '@', c % 2 == 0 ? 13 : 14);
            }
        }
    }
    for (int c = 1; c <= 8; ++c) put(c, 1, "0.000000"[c - 1], 15);
    console.flush();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(columns * roadsim::pixelCellWidth) *
                                  rows * roadsim::pixelCellHeight * 3);
    for (auto _ : state) {
        roadsim::drawPixels(screen, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One item is one whole frame, so the item rate reads as frames a second.
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(pixels, scene, false);
BENCHMARK_CAPTURE(pixels, every_cell_a_character, true);

}  // namespace

BENCHMARK_MAIN();
