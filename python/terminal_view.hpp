#pragma once
// The terminal program's renderer on the real terminal (standard output), held for as long as
// an environment shows its episodes there.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "console/console.hpp"
#include "engine/state.hpp"
#include "render/app.hpp"

namespace roadsim::python {

class TerminalView {
public:
    // `bottomRow`: where the cursor is left after every frame and when the terminal is given
    // back, the row below the scene.
    explicit TerminalView(std::int16_t bottomRow);
    // Gives the terminal back: cursor below the scene, colours reset, cursor shown, the
    // terminal's settings as they were.
    ~TerminalView();
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // `otherCars`: see App::setOtherCars.
    void draw(const State& state, std::size_t otherCars);

private:
    std::int16_t bottomRow;
    std::unique_ptr<Console> console;
    std::unique_ptr<App> app;
};

}  // namespace roadsim::python
