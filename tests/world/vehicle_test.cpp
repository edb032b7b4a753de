/*
 * Checks that a vehicle keeps its constructor arguments in order and that a copy owns its id,
 * reading through TestAccess what it does not take from getLocation().
 */
#include "world/vehicle.hpp"

#include <gtest/gtest.h>

#include "support/test_access.hpp"

namespace roadsim {
namespace {

TEST(VehicleTest, TakesArgumentsInScenarioOrder) {
    const Vehicle vehicle("bus", {50, 5}, 2.5, {-1, 0}, 0.5);
    EXPECT_EQ(TestAccess::id(vehicle), "bus");
    EXPECT_EQ(vehicle.getLocation().x, 50);
    EXPECT_EQ(vehicle.getLocation().y, 5);
    EXPECT_EQ(TestAccess::size(vehicle), 2.5);
    EXPECT_EQ(TestAccess::heading(vehicle).x, -1);
    EXPECT_EQ(TestAccess::heading(vehicle).y, 0);
    EXPECT_EQ(TestAccess::speed(vehicle), 0.5);
}

TEST(VehicleTest, CopyDuplicatesTheId) {
    // The id is long enough to exceed the usual small-string buffer, so a copy that shared its
    // characters would be exposed once the source is reassigned.
    Vehicle source("a-rather-long-identifier-that-is-not-stored-inline", {1, 2}, 1, {0, 1}, 1);
    const Vehicle copy = source;
    source = Vehicle("x", {0, 0}, 1, {1, 0}, 0);
    EXPECT_EQ(TestAccess::id(copy), "a-rather-long-identifier-that-is-not-stored-inline");
    EXPECT_EQ(copy.getLocation().y, 2);
}

}  // namespace
}  // namespace roadsim
