#pragma once
// A terminal that records what is sent to it as an asciinema recording (asciicast v2): a header
// with the screen's size, then every write as an output event at the time its owner has reached.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "console/terminal.hpp"

namespace roadsim {

class CastTerminal final : public Terminal {
public:
    // Writes the header to `out` at once. `out` must outlive the terminal. Each event reaches
    // `out` in one insertion, so that a stream that flushes after every insertion (unitbuf)
    // holds whole lines at all times.
    CastTerminal(std::ostream& out, std::int32_t columns, std::int32_t rows);

    // The time of the events written from now on, from the start of the recording.
    void setTime(std::chrono::milliseconds time) { now = time; }

    Size size() override { return {columns, rows}; }
    Events takeEvents() override { return {}; }
    std::uint64_t write(std::string_view bytes) override;
    bool outputFailed() const override { return false; }
    // Nothing outside the recording ends what it records.
    void prepareEnding(const Ending&) override {}
    // A recording has no keyboard.
    char pollKey() override { return 0; }

private:
    std::ostream& out;
    std::int32_t columns;
    std::int32_t rows;
    std::chrono::milliseconds now{0};
};

}  // namespace roadsim
