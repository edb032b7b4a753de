/*
 * Checks that lanes, signs and roads hand back what they were built with. The lane and sign tests
 * cover argument order, while the road tests cover list order, duplicates and value semantics.
 * Each test builds its own objects, so they can run in any order.
 */
#include "world/road.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "world/lane.hpp"
#include "world/traffic_sign.hpp"

namespace roadsim {
namespace {

TEST(LaneTest, StoresCornerAndExtentAsGiven) {
    const Lane lane({5, 7}, {100, 0});
    EXPECT_EQ(lane.getLocation().x, 5);
    EXPECT_EQ(lane.getLocation().y, 7);
    EXPECT_EQ(lane.getDirection().x, 100);
    EXPECT_EQ(lane.getDirection().y, 0);
}

TEST(TrafficSignTest, TakesArgumentsInScenarioOrder) {
    // The index is 2^64 - 1, the largest unsigned 64-bit value, so a narrower or signed type on
    // the way would change it.
    const TrafficSign sign(-3, 18446744073709551615ULL, -2.5, 60);
    EXPECT_EQ(sign.getType(), -3);
    EXPECT_EQ(sign.getIndex(), 18446744073709551615ULL);
    EXPECT_EQ(sign.getLocation(), -2.5);
}

TEST(RoadTest, GetLanesGivesTheRoadsOwnListInOrder) {
    const Road road({Lane({0, 0}, {1, 1}), Lane({2, 2}, {3, 3})}, {});
    const std::vector<Lane>& lanes = road.getLanes();
    // Equal addresses prove that both calls refer to one list, not to fresh copies.
    EXPECT_EQ(&lanes, &road.getLanes());
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_EQ(lanes[1].getLocation().x, 2);
}

TEST(RoadTest, KeepsDuplicateSignsAndSignsWithoutLanes) {
    // Both signs share index 4 and location 3.5, so only their types can show that neither was
    // merged or reordered.
    const Road road({}, {TrafficSign(1, 4, 3.5, 60), TrafficSign(2, 4, 3.5, 30)});
    EXPECT_TRUE(road.getLanes().empty());
    const std::vector<TrafficSign> signs = road.getTrafficSigns();
    ASSERT_EQ(signs.size(), 2u);
    EXPECT_EQ(signs[0].getType(), 1);
    EXPECT_EQ(signs[1].getType(), 2);
    EXPECT_EQ(signs[0].getIndex(), signs[1].getIndex());
}

TEST(RoadTest, CopiesAreIndependentOfTheirSource) {
    Road source({Lane({0, 0}, {1, 1})}, {TrafficSign(1, 0, 0, 0)});

    std::vector<TrafficSign> signs = source.getTrafficSigns();
    signs.clear();
    EXPECT_EQ(source.getTrafficSigns().size(), 1u);

    Road copy = source;
    // Emptying the source after the copy would also empty the copy if the two shared storage.
    source = Road({}, {});
    ASSERT_EQ(copy.getLanes().size(), 1u);
    EXPECT_EQ(copy.getTrafficSigns().size(), 1u);

    copy = Road({Lane({0, 0}, {1, 1}), Lane({0, 0}, {1, 1})}, {});
    EXPECT_TRUE(source.getLanes().empty());

    const Road moved = std::move(copy);
    EXPECT_EQ(moved.getLanes().size(), 2u);
}

}  // namespace
}  // namespace roadsim
