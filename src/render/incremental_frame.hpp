#pragma once
// The default renderer: the still parts of the scene (lane outlines, signs) stay in the console's
// cells from one frame to the next, and a frame draws only the speed, the marks and the cells
// whose look they may change, so that every frame leaves exactly the cells a whole frame would.
// The first frame, a frame after the console cleared the screen (a resize, a resume) and a frame
// of another road are drawn whole.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/console.hpp"
#include "engine/state.hpp"
#include "render/full_frame.hpp"
#include "render/still_cells.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"

namespace roadsim {

class IncrementalFrame {
public:
    explicit IncrementalFrame(Console& console);

    void draw(const State& state);
    // See FullFrame::setOtherCars.
    void setOtherCars(std::size_t count) { full.setOtherCars(count); }

private:
    // A cell on the screen, column and row both 1 or more.
    struct Spot {
        std::int16_t column;
        std::int16_t row;
        bool operator==(const Spot&) const = default;
    };
    // The cell a mark standing at `location` is drawn in; column 0 when it is off the screen.
    static Spot spotOf(const Vector2& location);

    bool roadChanged(const Road& road) const;
    void keepRoad(const Road& road);
    // Where this frame's marks stand and the outline cells their keys hide (into `hidden`),
    // into `settle` and `covered`; true when any mark is on the screen.
    bool findMarks(const State& state);
    // One mark; `settled` is a cell already in `settle`. Returns the mark's cell.
    Spot cover(const Vector2& location, Spot settled);
    // The full frame's still cells drawn in the cells of `settle`, in its order: the signs
    // before the marks, the outlines after them.
    void drawSettledSigns();
    void drawSettledOutlines();
    // The call a whole frame makes last, made again, so that the console's cursor ends where
    // that frame's would.
    void endAsWholeFrame(bool markDrawn);

    Console& console;
    FullFrame full;
    StillCells still;
    bool built = false;
    std::vector<Lane> lanes;
    std::vector<TrafficSign> signs;
    std::uint64_t clearsSeen = 0;

    // Cells where this frame's whole-frame writes may differ from what the screen shows.
    std::vector<Spot> settle;
    // The cells of this frame's vehicles and car, in drawing order, and of the last frame's,
    // which this frame blanks.
    std::vector<Spot> marked;
    std::vector<Spot> erased;
    // Cells where the marks keep the still parts from showing: the destination's and the
    // outline cells whose keys the marks take (the vehicles' and the car's are blanked anyway).
    std::vector<Spot> covered;
    std::vector<Spot> coveredBefore;
    // The still cells drawn in the cells of `settle`, looked up once for both passes.
    std::vector<StillCells::Cell> found;
    // The outline cells this frame's marks hide, sorted.
    std::vector<StillCells::Order> hidden;
};

}  // namespace roadsim
