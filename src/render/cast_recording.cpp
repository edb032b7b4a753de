/*
 * Records a run by drawing its states through a console whose terminal writes a cast to a stream.
 * Each draw sets the terminal's clock from the state's tick before the app draws, so the output
 * carries that time. No draw may follow the end, which destroys both app and console.
 */
#include "render/cast_recording.hpp"

#include <algorithm>
#include <utility>

#include "drive/driver.hpp"
#include "drive/run_mode.hpp"

namespace roadsim {

namespace {

std::unique_ptr<Console> castConsole(std::unique_ptr<CastTerminal> terminal, std::int32_t columns,
                                     std::int32_t rows) {
    Console::Options options;
    options.columns = columns;
    options.rows = rows;
    options.endColumn = App::endColumn;
    options.endRow = App::endRow;
    return std::make_unique<Console>(std::move(terminal), options);
}

}  // namespace

CastRecording::CastRecording(std::ostream& out, std::int32_t columns, std::int32_t rows,
                             std::chrono::milliseconds pause)
    : pause(pause) {
    auto cast = std::make_unique<CastTerminal>(out, columns, rows);
    // Kept before ownership moves to the console; valid only while the console lives.
    terminal = cast.get();
    console = castConsole(std::move(cast), columns, rows);
    // Only draws: whoever runs the recorded run drives it.
    app = std::make_unique<App>(RunMode::Automatic, Driver::programControlStep, *console);
}

void CastRecording::draw(const State& state) {
    terminal->setTime(pause * state.getTick());
    app->draw(state);
    ++frames;
}

void CastRecording::end(bool paused) {
    // After 3 frames at 100 ms this is 300 ms if paused, else 200 ms; the max keeps an empty
    // recording at 0.
    terminal->setTime(pause * (paused ? frames : std::max(frames - 1, 0)));
    console->setCursor(App::endColumn, App::endRow);
    console->flush();
    // The console's last bytes give the terminal back, as the program's do.
    app.reset();
    console.reset();
}

}  // namespace roadsim
