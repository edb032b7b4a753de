/*
 * Resolves a sign's lane index to a location, and reduces a lane's rectangle to edge cells and
 * loop bounds.
 */
#include "render/scene_cells.hpp"

#include <cmath>

namespace roadsim {

std::optional<Vector2> signLocation(const Road& road, const TrafficSign& sign) {
    const std::vector<Lane>& lanes = road.getLanes();
    if (sign.getIndex() >= lanes.size()) return std::nullopt;
    return sign.placeOn(lanes[sign.getIndex()]);
}

Outline::Outline(const Lane& lane) {
    const Vector2 begin = lane.getLocation();
    // Truncation is toward zero, so a width of 3.7 counts as 3.
    const double width = std::trunc(lane.getDirection().y);
    const double length = std::trunc(lane.getDirection().x);
    top = place(begin.y);
    bottom = place(begin.y + width);
    left = place(begin.x);
    right = place(begin.x + length);
    firstX = std::trunc(begin.x);
    lastX = begin.x + length;
    // With begin.y 2 and width 4 the sides take y 3, 4 and 5, leaving 2 and 6 to the horizontal
    // edges.
    firstY = std::trunc(begin.y + 1.0);
    endY = begin.y + width;
}

}  // namespace roadsim
