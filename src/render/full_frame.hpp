#pragma once
// A whole frame drawn call by call: every part of the scene every frame, in the scene's own
// order. The reference the incremental renderer is held to and the measuring baseline; its
// steps are the incremental renderer's too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "console/console.hpp"
#include "engine/state.hpp"
#include "world/road.hpp"
#include "world/vector2.hpp"

namespace roadsim {

class FullFrame {
public:
    explicit FullFrame(Console& console);

    // Every step below in this order, then the console's flush.
    void draw(const State& state);

    // Blanks the cells of the last frame's vehicles and car.
    void eraseMarks();
    // The speed text over a blanked area in row 1; returns how many cells from column 1 on it
    // wrote.
    std::int16_t drawSpeed(double speed);
    void drawSigns(const Road& road);
    // The vehicles in sight, the destination and the car, each cell key taken; the vehicles and
    // the car are blanked by the next erase.
    void drawMarks(const State& state);
    // The last `count` of a State's visible vehicles are other driven cars (a world of several):
    // each is drawn as the digit of its number, 1 to 9 (# from 10 on), in light cyan.
    void setOtherCars(std::size_t count) { otherCars = count; }
    // Every lane's outline but the cells whose key is taken.
    void drawOutlines(const Road& road);

    // Single cells as the steps draw them, for a renderer that draws only some of them. Nothing
    // is written for a column or row of 0 or less.
    void drawSign(std::int16_t column, std::int16_t row, char c);
    void put(std::optional<std::int16_t> column, std::optional<std::int16_t> row, char c);

private:
    // Where a mark is drawn: the cell of the coordinate one past it.
    struct Spot {
        std::optional<std::int16_t> column;
        std::optional<std::int16_t> row;
    };
    Spot drawAt(const Vector2& location, char c);
    static void occupy(const Vector2& location, std::vector<std::uint32_t>& keys);
    // The sorted keys taken in one row.
    std::span<const std::uint32_t> occupiedInRow(std::optional<std::int16_t> row) const;

    Console& consoleOutput;
    std::size_t otherCars = 0;
    // The speed as text, kept for the next frame; a negative length before the first.
    std::array<char, 64> speedText{};
    int speedLength = -1;
    double formattedSpeed = 0;
    // Where the next erase blanks.
    std::vector<Spot> drawnSpots;
    // Keys of the cells taken by the signs and by the marks; both, sorted, for the outlines.
    std::vector<std::uint32_t> signKeys;
    std::vector<std::uint32_t> markKeys;
    std::vector<std::uint32_t> occupiedCells;
};

}  // namespace roadsim
