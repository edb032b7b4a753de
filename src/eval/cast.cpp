/*
 * Wraps a CastRecording in the callbacks of a RunObserver: created when the run starts, drawn to
 * each tick, closed with the outcome at the end.
 */
#include "eval/cast.hpp"

#include <memory>
#include <string>

#include "drive/first_among_cars.hpp"
#include "render/cast_recording.hpp"

namespace roadsim {

RunObserver cast(std::ostream& out, std::chrono::milliseconds pause, ScreenSize screen) {
    const auto columns = static_cast<std::int32_t>(screen.columns);
    const auto rows = static_cast<std::int32_t>(screen.rows);
    // The callbacks share this holder, which stays empty until start fills it; the end empties it
    // again, so the next run begins afresh.
    auto recording = std::make_shared<std::unique_ptr<CastRecording>>();
    RunObserver observer;
    observer.start = [recording, &out, columns, rows, pause](const Processor&) {
        *recording = std::make_unique<CastRecording>(out, columns, rows, pause);
    };
    observer.tick = [recording](const State& state, const Processor& world) {
        (*recording)->setOtherCars(othersOnRoad(world));
        (*recording)->draw(state);
    };
    observer.end = [recording](const Processor&, const Evaluation& evaluation) {
        (*recording)->end(evaluation.outcome.kind == OutcomeKind::TimeLimit);
        recording->reset();
    };
    return observer;
}

}  // namespace roadsim
