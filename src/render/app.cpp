#include "render/app.hpp"

namespace roadsim {

App::App(RunMode mode, double controlStep, Console& consoleOutput, Redraw redraw)
    : consoleOutput(consoleOutput),
      redraw(redraw),
      wholeFrames(consoleOutput),
      changedFrames(consoleOutput),
      driver(mode, controlStep) {}

bool App::onTick(State& state) {
    draw(state);
    // Taking a key uses it up: the console is asked only when the mode takes keys.
    const char key = driver.takesKeys() ? consoleOutput.pollKey() : 0;
    // Nobody is watching any more once the output is gone.
    return driver.drive(state, key) && !consoleOutput.outputFailed();
}

void App::setOtherCars(std::size_t count) {
    wholeFrames.setOtherCars(count);
    changedFrames.setOtherCars(count);
}

void App::draw(const State& state) {
    if (redraw == Redraw::Whole) {
        wholeFrames.draw(state);
    } else {
        changedFrames.draw(state);
    }
}

}  // namespace roadsim
