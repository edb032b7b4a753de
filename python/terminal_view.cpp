#include "terminal_view.hpp"

#include "console/terminal.hpp"
#include "drive/driver.hpp"
#include "drive/run_mode.hpp"

namespace roadsim::python {

namespace {

// Standard input and output, taken over for key-by-key input. The program's console gives the
// terminal back and ends the process on Ctrl-C; inside Python, Ctrl-C raises KeyboardInterrupt
// instead, so the process's signal handlers are left to the interpreter, and the terminal is
// given back when the environment is closed or the interpreter exits.
std::unique_ptr<Console> consoleOnTheTerminal() {
    TerminalOptions terminal;
    terminal.handleSignals = false;
    // The scene starts on a clean screen, not over what the interpreter printed.
    Console::Options options;
    options.clearFirst = true;
    return std::make_unique<Console>(openTerminal(terminal), options);
}

}  // namespace

TerminalView::TerminalView(std::int16_t bottomRow)
    : bottomRow(bottomRow),
      console(consoleOnTheTerminal()),
      app(std::make_unique<App>(RunMode::Manual, Driver::programControlStep, *console)) {}

TerminalView::~TerminalView() {
    console->setCursor(0, bottomRow);
    console->flush();
    app.reset();
    console.reset();
}

// The cursor waits below the scene, so that what the caller prints between frames (and a
// traceback) lands under the picture.
void TerminalView::draw(const State& state, std::size_t otherCars) {
    app->setOtherCars(otherCars);
    app->draw(state);
    console->setCursor(0, bottomRow);
    console->flush();
}

}  // namespace roadsim::python
