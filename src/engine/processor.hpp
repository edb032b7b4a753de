#pragma once
// The engine: owns the world of one run and advances it tick by tick.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/car_standing.hpp"
#include "engine/state.hpp"
#include "engine/tick_callback.hpp"
#include "world/car.hpp"
#include "world/road.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

class Processor {
public:
    Processor(Road road, Car car, std::vector<Vehicle> vehicles, std::int32_t timeLimit);
    // A world of several driven cars; `cars` holds at least one. The first is the car of the
    // one-car steps below, so that a world of one car runs exactly as the constructor above.
    Processor(Road road, std::vector<Car> cars, std::vector<Vehicle> vehicles, std::int32_t timeLimit);

    // Returns false when the callback stopped the run, true when the time limit ran out.
    bool run(TickCallback callback, std::chrono::milliseconds delay);

    // The steps of one tick, in the order run() calls them, for the first car.
    void updateVisibleVehicles(std::vector<Vehicle>& visibleVehicles) const {
        updateVisibleVehicles(0, visibleVehicles);
    }
    bool hasArrived() const { return hasArrived(0); }
    void applyControls() { applyControls(0); }
    // Every driving car and every vehicle.
    void moveAll();
    // True while the car's centre is on some lane and it touches no vehicle.
    bool isCarValid() const { return isCarValid(0); }
    // The two halves of that judgement, for tools that tell why a run crashed.
    bool touches(const Vehicle& vehicle) const { return touches(0, vehicle); }
    bool isOnRoad() const { return isOnRoad(0); }

    // The same steps for car `i` of several. A car sees the other cars still on the road as it
    // sees vehicles (after them, in car order), and touches them by the same rule.
    std::size_t carCount() const { return cars.size(); }
    void updateVisibleVehicles(std::size_t i, std::vector<Vehicle>& visibleVehicles) const;
    // The two halves of that: the list emptied and filled with the vehicles in sight, then the
    // other cars in sight appended.
    void seeVehicles(std::size_t i, std::vector<Vehicle>& visibleVehicles) const;
    void seeCars(std::size_t i, std::vector<Vehicle>& visibleVehicles) const;
    bool hasArrived(std::size_t i) const;
    void applyControls(std::size_t i);
    bool isCarValid(std::size_t i) const;
    bool touches(std::size_t i, const Vehicle& vehicle) const;
    bool isOnRoad(std::size_t i) const;

    Car& carAt(std::size_t i) { return cars[i]; }
    const Car& carAt(std::size_t i) const { return cars[i]; }
    CarStanding standing(std::size_t i) const { return standings[i]; }
    // An ended car stops moving; see CarStanding for what it becomes for the others.
    void setStanding(std::size_t i, CarStanding value) { standings[i] = value; }
    // Car `j` as the others see it: a vehicle named car_j of the car's size, moving as the car
    // moves while it drives, at rest once it ended.
    Vehicle asVehicle(std::size_t j) const;

private:
    // The touch rule: two round bodies, by their centres and diameters.
    static bool touching(Vector2 at, double size, Vector2 other, double otherSize) {
        return at.isWithin(other, (size + otherSize) / 2);
    }

    friend class TickLoop;
    friend struct Telemetry;
    friend struct TestAccess;

    Road road;
    std::vector<Car> cars;
    std::vector<Vehicle> vehicles;
    std::int32_t timeLimit;
    std::vector<CarStanding> standings;
    // car_0, car_1, ...: each car's name as a vehicle.
    std::vector<std::string> carIds;
};

}  // namespace roadsim
