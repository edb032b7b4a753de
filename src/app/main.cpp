// roadsim: one car on a road of lanes among other vehicles, drawn in the terminal.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/command_line.hpp"
#include "app/emulator.hpp"
#include "console/console.hpp"
#include "drive/driver.hpp"
#include "render/app.hpp"

namespace {

// How a run ended: whole, or with its output lost (and why, as an errno value, 0 when unknown).
struct Ending {
    bool outputLost = false;
    int error = 0;
};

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
    return {console.outputFailed(), console.outputError()};
}

// Exit codes for a wrong command line and for output that could not be written, as sysexits.h
// names them.
constexpr int usageError = 64;
constexpr int cannotWrite = 74;

int cannotWriteOutput(int error) {
    std::cerr << "roadsim: cannot write standard output: "
              << std::generic_category().message(error != 0 ? error : EIO) << std::endl;
    return cannotWrite;
}

// The usage or the version, told as a failure when it could not be written (a full disk).
int tell(const std::string& text) {
    errno = 0;
    std::cout << text << std::flush;
    return std::cout ? 0 : cannotWriteOutput(errno);
}

}  // namespace

int main(int argc, char** argv) {
    const roadsim::CommandLine line = roadsim::parseCommandLine(argc, argv);
    switch (line.action) {
    case roadsim::CommandLine::Action::Help:
        return tell(roadsim::usageText(roadsim::examplesDirectory(argc > 0 ? argv[0] : nullptr)));
    case roadsim::CommandLine::Action::Version:
        return tell(std::string("roadsim ") + ROADSIM_VERSION + '\n');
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
        const Ending ending = runOnce(argc, argv);
        if (!ending.outputLost) return 0;
        // The terminal is given back by now. A reader that went away ends the run the way a
        // writer to a closed pipe ends where there is such a signal; any other loss (a full
        // disk, a closed descriptor) is told.
#ifdef SIGPIPE
        if (ending.error == EPIPE || ending.error == 0) {
            std::signal(SIGPIPE, SIG_DFL);
            std::raise(SIGPIPE);
        }
#endif
        if (ending.error == EPIPE || ending.error == 0) return 1;
        return cannotWriteOutput(ending.error);
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
