/*
 * Draws States through the terminal program's App into a terminal held in memory.
 */
#include "memory_screen.hpp"

#include <utility>

#include "drive/driver.hpp"
#include "drive/run_mode.hpp"

namespace roadsim::python {

// Delegates so that `screen` can refer to the terminal before its pointer is moved into the
// console.
MemoryScreen::MemoryScreen(int columns, int rows)
    : MemoryScreen(std::make_unique<MemoryTerminal>(columns, rows)) {}

// The console takes the terminal's size.
MemoryScreen::MemoryScreen(std::unique_ptr<MemoryTerminal> terminal)
    : screen(*terminal),
      console(std::move(terminal), Console::Options{}),
      app(RunMode::Manual, Driver::programControlStep, console) {}

void MemoryScreen::draw(const State& state, std::size_t otherCars) {
    app.setOtherCars(otherCars);
    app.draw(state);
}

}  // namespace roadsim::python
