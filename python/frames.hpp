#pragma once
// What an environment's render() shows, as its render_mode asks: the terminal program's frame
// drawn into a screen in memory ("ansi" text, "rgb_array" pixels) or onto the real terminal
// ("human"). Env and ParallelEnv show their frames through it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common.hpp"
#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "memory_screen.hpp"
#include "terminal_view.hpp"

namespace roadsim::python {

class Frames {
public:
    // renderMode "", "ansi", "rgb_array" or "human" (anything else is a ValueError); screenSize
    // (columns, rows) of the "ansi" screen, by default the extent of `scenario`'s scene.
    Frames(const std::string& renderMode, std::optional<std::pair<int, int>> screenSize,
           const Processor& scenario);

    // A new episode of `scenario`: a blank screen. `family`: later scenarios may differ, so that
    // the terminal is given at least the usual terminal's rows.
    void start(const Processor& scenario, bool family);
    // A State as pictured() gives it, `otherCars` of its visible vehicles other driven cars.
    void draw(const State& state, std::size_t otherCars);
    py::object render() const;
    // Gives the terminal back.
    void close();

    std::pair<int, int> size() const { return columnsRows; }
    // Whether draw() draws anything: a step with nothing to show pictures nothing.
    bool drawing() const { return screen || view; }

private:
    std::string blankScreen() const;

    bool ansi = false;
    bool rgb = false;
    bool human = false;
    std::pair<int, int> columnsRows;
    std::unique_ptr<MemoryScreen> screen;
    std::unique_ptr<TerminalView> view;
};

}  // namespace roadsim::python
