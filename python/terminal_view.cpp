#include "terminal_view.hpp"

#include <signal.h>

#include "drive/run_mode.hpp"

namespace roadsim::python {

namespace {

// The console gives the terminal back and ends the process on Ctrl-C, as the program must.
// Inside Python, Ctrl-C raises KeyboardInterrupt instead: the interpreter's own handler is put
// back, and the terminal is given back when the environment is closed or the interpreter exits.
std::unique_ptr<Console> consoleKeepingInterrupt() {
    struct sigaction interrupt {};
    sigaction(SIGINT, nullptr, &interrupt);
    auto console = std::make_unique<Console>();
    sigaction(SIGINT, &interrupt, nullptr);
    return console;
}

}  // namespace

TerminalView::TerminalView(std::int16_t bottomRow)
    : bottomRow(bottomRow),
      console(consoleKeepingInterrupt()),
      app(std::make_unique<App>(RunMode::Manual, 0.8, *console)) {}

TerminalView::~TerminalView() {
    console->setCursor(0, bottomRow);
    console->flush();
    app.reset();
    console.reset();
}

void TerminalView::draw(const State& state) { app->draw(state); }

}  // namespace roadsim::python
