// roadsim: one car on a road of lanes among other vehicles, drawn in the terminal.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "app/command_line.hpp"
#include "app/emulator.hpp"
#include "console/console.hpp"
#include "drive/driver.hpp"
#include "render/app.hpp"

namespace {

enum class Ending { Completed, OutputLost };

// A benchmark-only build draws every frame whole and sends every console call as made: the
// baseline that shows what the optimised output saves. The program itself is always built
// optimised.
#ifdef ROADSIM_LITERAL_CONSOLE
constexpr roadsim::Console::Output consoleOutput = roadsim::Console::Output::Literal;
constexpr roadsim::Redraw redraw = roadsim::Redraw::Whole;
#else
constexpr roadsim::Console::Output consoleOutput = roadsim::Console::Output::Optimised;
constexpr roadsim::Redraw redraw = roadsim::Redraw::Changes;
#endif

Ending runOnce(int argc, char** argv) {
    roadsim::Emulator emulator(argc, argv);
    roadsim::Console::Options options;
    options.output = consoleOutput;
    options.endColumn = roadsim::App::endColumn;
    options.endRow = roadsim::App::endRow;
    roadsim::Console console(options);
    roadsim::App app(emulator.getMode(), roadsim::Driver::programControlStep, console, redraw);
    emulator.run(app);
    console.setCursor(roadsim::App::endColumn, roadsim::App::endRow);
    console.flush();
    return console.outputFailed() ? Ending::OutputLost : Ending::Completed;
}

// Exit code for a wrong command line, as sysexits.h names it.
constexpr int usageError = 64;

}  // namespace

int main(int argc, char** argv) {
    const roadsim::CommandLine line = roadsim::parseCommandLine(argc, argv);
    switch (line.action) {
    case roadsim::CommandLine::Action::Help:
        std::cout << roadsim::usageText(roadsim::examplesDirectory(argc > 0 ? argv[0] : nullptr));
        return 0;
    case roadsim::CommandLine::Action::Version:
        std::cout << "roadsim " << ROADSIM_VERSION << '\n';
        return 0;
    case roadsim::CommandLine::Action::UsageError:
        std::cerr << "roadsim: " << line.error << "\nTry 'roadsim --help' for more information.\n";
        return usageError;
    case roadsim::CommandLine::Action::Run:
        break;
    }
    if (!line.directory.empty()) {
        // The run reads its files from there, exactly as when started there.
        std::error_code error;
        std::filesystem::current_path(line.directory, error);
        if (error) {
            std::cerr << "roadsim: cannot enter " << line.directory << ": " << error.message()
                      << '\n';
            return 1;
        }
    }
    try {
        if (runOnce(argc, argv) == Ending::OutputLost) {
            // The terminal is given back by now; end the way a writer to a closed pipe does
            // where there is such a signal.
#ifdef SIGPIPE
            std::signal(SIGPIPE, SIG_DFL);
            std::raise(SIGPIPE);
#endif
            return 1;
        }
        return 0;
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
