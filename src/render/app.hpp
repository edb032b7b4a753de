#pragma once
// The scene renderer and the engine's tick callback: draws each frame through a Console and
// drives the car with the driving rules.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "console/console.hpp"
#include "drive/driver.hpp"
#include "drive/run_mode.hpp"
#include "engine/state.hpp"
#include "world/vector2.hpp"

namespace roadsim {

class App {
public:
    // Where the program leaves the cursor once the run is over, however it ends: below the
    // scene, for the shell's prompt.
    static constexpr std::int16_t endColumn = 1;
    static constexpr std::int16_t endRow = 30;

    // A controlStep outside (0, 1] is replaced by 0.5.
    App(RunMode mode, double controlStep, Console& consoleOutput);

    // Draws the frame, then drives: a key from the console only when the mode takes keys.
    bool onTick(State& state);
    void draw(const State& state);

    // The cell index of a world coordinate, halves away from zero; empty outside 16 bits or NaN.
    static std::optional<std::int16_t> toCell(double v);

private:
    // One coordinate's cell: `key` for the taken-cell bookkeeping, `screen` where it is drawn.
    struct Place {
        std::optional<std::int16_t> key;
        std::optional<std::int16_t> screen;
    };
    static Place place(double v);
    // Row in the high half, column in the low, so that the keys of one row sort together;
    // empty when either is out of range.
    static std::optional<std::uint32_t> cellKey(std::optional<std::int16_t> column,
                                                std::optional<std::int16_t> row);

    void drawAt(const Vector2& location, char c);
    // Nothing is written for a cell with a column or row of 0 or less.
    void put(std::optional<std::int16_t> column, std::optional<std::int16_t> row, char c);
    void occupy(const Vector2& location);
    // The sorted keys taken in one row.
    std::span<const std::uint32_t> occupiedInRow(std::optional<std::int16_t> row) const;
    // Draws an outline cell unless its key is among the sorted `candidates`.
    void drawOutline(const Place& x, const Place& y, char c,
                     std::span<const std::uint32_t> candidates);

    Console& consoleOutput;
    std::vector<Vector2> drawnLocations;
    // Keys of the cells taken by this frame's marks; sorted before the outlines are drawn.
    std::vector<std::uint32_t> occupiedCells;
    // The mode, the drive direction chosen with W or S, and the control step.
    Driver driver;
};

}  // namespace roadsim
