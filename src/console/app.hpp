#pragma once
// The console front end and the engine's tick callback: draws each frame and drives the car.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/run_mode.hpp"
#include "console/console.hpp"
#include "engine/state.hpp"
#include "world/vector2.hpp"

namespace roadsim {

class App {
public:
    // A controlStep outside (0, 1] is replaced by 0.5.
    App(RunMode mode, double controlStep, Console& consoleOutput);

    bool onTick(State& state);
    bool autoDrive(State& state);
    char pollKey();
    void draw(const State& state);

    // The cell index of a world coordinate, halves away from zero; empty outside 16 bits or NaN.
    static std::optional<std::int16_t> toCell(double v);

private:
    void drawAt(const Vector2& location, char c);
    void occupy(const Vector2& location);
    bool isOccupied(const Vector2& location) const;
    void drawUnlessOccupied(const Vector2& location, char c);
    void driveByKey(Car& car, char key);

    Console& consoleOutput;
    RunMode mode;
    std::vector<Vector2> drawnLocations;
    std::unordered_map<std::int16_t, std::unordered_set<std::int16_t>> occupiedCells;
    std::int32_t driveDirection = 0;
    double controlStep;
};

}  // namespace roadsim
