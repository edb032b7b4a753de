#pragma once
// The terminal program's renderer drawing into a terminal screen held in memory: the cells
// the console paints are the frame a terminal would show.

#include <cstddef>
#include <memory>
#include <string>

#include "console/console.hpp"
#include "console/memory_terminal.hpp"
#include "engine/state.hpp"
#include "render/app.hpp"

namespace roadsim::python {

class MemoryScreen {
public:
    // A blank screen of this size, as a freshly cleared terminal.
    MemoryScreen(int columns, int rows);
    MemoryScreen(const MemoryScreen&) = delete;
    MemoryScreen& operator=(const MemoryScreen&) = delete;

    // `otherCars`: see App::setOtherCars.
    void draw(const State& state, std::size_t otherCars);
    // Every row of the screen, each followed by a new line.
    std::string text() const { return screen.text(); }
    const MemoryTerminal& terminal() const { return screen; }

private:
    explicit MemoryScreen(std::unique_ptr<MemoryTerminal> terminal);

    const MemoryTerminal& screen;  // owned by the console
    Console console;
    App app;
};

}  // namespace roadsim::python
