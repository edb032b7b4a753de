#pragma once
// The terminal program's renderer drawing into a terminal screen held in memory: the program's
// own bytes decoded by a terminal emulator, so the text is the frame a terminal would show.

#include <cstdint>
#include <memory>
#include <string>

#include "console/console.hpp"
#include "engine/state.hpp"
#include "render/app.hpp"
#include "support/vterm_screen.hpp"

namespace roadsim::python {

class MemoryScreen {
public:
    // A blank screen of this size, as a freshly cleared terminal.
    MemoryScreen(int columns, int rows);
    ~MemoryScreen();
    MemoryScreen(const MemoryScreen&) = delete;
    MemoryScreen& operator=(const MemoryScreen&) = delete;

    void draw(const State& state);
    // Every row of the screen, each followed by a new line.
    std::string text();

private:
    // Hands what the console wrote to the emulator and empties the file.
    void decode();

    int rows;
    int fd;
    std::unique_ptr<Console> console;
    std::unique_ptr<App> app;
    VtermScreen screen;
    std::uint64_t decoded = 0;
};

}  // namespace roadsim::python
