/*
 * Advances one run's world: what a car sees, whether it has arrived, how its controls act, the
 * move, and whether the car is still valid after it. run() hands the first car's State to the
 * callback, and the controls set there are applied in TickLoop::end() before anything moves. The
 * per-car methods use one index across cars, standings and carIds, and a car's standing decides
 * whether it moves and whether the others see or touch it.
 */
#include "engine/processor.hpp"

#include "engine/tick_loop.hpp"

#include <cmath>
#include <string>
#include <thread>
#include <utility>

namespace roadsim {

namespace {

// When neither test holds (equal values, or a NaN) the first operand wins.
double smaller(double a, double b) { return b < a ? b : a; }
double larger(double a, double b) { return b > a ? b : a; }

}  // namespace

Processor::Processor(Road road, Car car, std::vector<Vehicle> vehicles, std::int32_t timeLimit)
    : Processor(std::move(road), std::vector<Car>{std::move(car)}, std::move(vehicles), timeLimit) {}

// The parameter cars is moved from, so standings and the names are sized from this->cars, which is
// declared, and so built, before them.
Processor::Processor(Road road, std::vector<Car> cars, std::vector<Vehicle> vehicles,
                     std::int32_t timeLimit)
    : road(std::move(road)),
      cars(std::move(cars)),
      vehicles(std::move(vehicles)),
      timeLimit(timeLimit),
      standings(this->cars.size(), CarStanding::Driving) {
    // Named once: the others see each car every tick.
    carIds.reserve(this->cars.size());
    for (std::size_t j = 0; j < this->cars.size(); ++j) carIds.push_back("car_" + std::to_string(j));
}

bool Processor::run(TickCallback callback, std::chrono::milliseconds delay) {
    TickLoop loop(*this);
    while (loop.hasTick()) {
        State state = loop.begin();
        // Stopping here skips end(), so the controls set in this call never act.
        if (!callback(state)) return false;
        if (delay.count() != 0) std::this_thread::sleep_for(delay);
        loop.end();
    }
    return true;
}

void Processor::updateVisibleVehicles(std::size_t i, std::vector<Vehicle>& visibleVehicles) const {
    // Must run first, since it empties the list that seeCars() only appends to.
    seeVehicles(i, visibleVehicles);
    seeCars(i, visibleVehicles);
}

void Processor::seeVehicles(std::size_t i, std::vector<Vehicle>& visibleVehicles) const {
    // Copies, so that no append into the list makes the compiler read the car again.
    const Vector2 at = cars[i].location;
    const double range = cars[i].parameters.visibleRange;
    visibleVehicles.clear();
    for (const Vehicle& vehicle : vehicles) {
        if (at.isWithin(vehicle.location, range)) {
            visibleVehicles.push_back(vehicle);
        }
    }
}

void Processor::seeCars(std::size_t i, std::vector<Vehicle>& visibleVehicles) const {
    const Car& car = cars[i];
    for (std::size_t j = 0; j < cars.size(); ++j) {
        if (j == i || standings[j] == CarStanding::Gone) continue;
        if (car.location.isWithin(cars[j].location, car.parameters.visibleRange)) {
            visibleVehicles.push_back(asVehicle(j));
        }
    }
}

// Scales heading and speed so that their product stays the car's move: direction (3, 4) at speed 2
// becomes heading (0.6, 0.8) at speed 10, both giving (6, 8). A reversing car keeps its heading
// and gets a negative speed. A zero direction gives a zero heading and speed, which avoids
// dividing by 0.
Vehicle Processor::asVehicle(std::size_t j) const {
    const Car& other = cars[j];
    // A vehicle's heading is a unit vector and its speed the length of its move.
    const double length = other.direction.length();
    const bool moving = standings[j] == CarStanding::Driving && length != 0.0;
    return Vehicle(carIds[j], other.location, other.parameters.size,
                   moving ? Vector2{other.direction.x / length, other.direction.y / length} : Vector2{},
                   moving ? other.speed * length : 0.0);
}

bool Processor::hasArrived(std::size_t i) const {
    const Car& car = cars[i];
    const Destination& destination = car.destination;
    // The exact comparison can hold because applyControls() sets the speed to 0.0 itself once the
    // brake outweighs it.
    return car.location.isWithin(destination.point, destination.reach()) && car.speed == 0.0;
}

// Changes speed first, by gear and then brake, and turns the car by the resulting speed; the
// location waits for moveAll(), so the next move already follows the new direction.
void Processor::applyControls(std::size_t i) {
    Car& car = cars[i];
    const CarParameters& p = car.parameters;
    double s = car.speed;
    switch (car.gear) {
        case Gear::Forward:
            // The cap scales with the throttle and binds at once: at speed 5 with throttle 0.5,
            // rate 2 and maximum 8, the result is the smaller of 6 and 4.
            s = smaller(s + car.throttle * p.forwardAccelerationRate, p.forwardMaxSpeed * car.throttle);
            break;
        case Gear::Reverse:
            // Mirrors the forward case with negative speeds, so a car still rolling forward at 2
            // first slows, by throttle times rate, before it backs up.
            s = larger(s - car.throttle * p.reverseAccelerationRate, -p.reverseMaxSpeed * car.throttle);
            break;
        default:
            break;
    }
    // Braking takes up to c off the magnitude and never flips the sign.
    const double c = car.brake * p.decelerationRate;
    // With c = 1, a speed of 3 becomes 2, -3 becomes -2, and 0.5 becomes exactly 0.
    if (s > c) {
        s = s - c;
    } else if (-c > s) {
        s = s + c;
    } else {
        s = 0.0;
    }
    car.speed = s;

    // Steering fades in with speed: with minSpeed 2, a speed of 1 turns at half rate and 5 at the
    // full rate. The absolute value makes reversing turn the direction the same way as going
    // forward.
    const double f = smaller(std::abs(s) / p.minSpeed, 1.0);
    const double angle = (car.steering * f) * p.rotationRate;
    car.direction = car.direction.rotated(angle);
}

void Processor::moveAll() {
    for (std::size_t i = 0; i < cars.size(); ++i) {
        Car& car = cars[i];
        // An ended car may keep a nonzero speed, so its standing is what holds it in place.
        if (standings[i] == CarStanding::Driving) {
            car.location = car.location.addScaled(car.direction, car.speed);
        }
    }
    for (Vehicle& vehicle : vehicles) {
        vehicle.location = vehicle.location.addScaled(vehicle.direction, vehicle.speed);
    }
}

// Expects the move to be finished for all cars, as it compares current positions. Sizes are
// diameters: a car of size 2 and a vehicle of size 4 are tested at distance 3.
bool Processor::isCarValid(std::size_t i) const {
    // Copies, read once for the whole scan.
    const Vector2 at = cars[i].location;
    const double size = cars[i].parameters.size;
    for (const Vehicle& vehicle : vehicles) {
        if (touching(at, size, vehicle.location, vehicle.size)) return false;
    }
    // Another car touches as the vehicle it is for the others would (asVehicle).
    for (std::size_t j = 0; j < cars.size(); ++j) {
        // The car is at distance 0 from itself, so it must skip its own index.
        if (j != i && standings[j] != CarStanding::Gone &&
            touching(at, size, cars[j].location, cars[j].parameters.size)) {
            return false;
        }
    }
    return isOnRoad(i);
}

bool Processor::touches(std::size_t i, const Vehicle& vehicle) const {
    return touching(cars[i].location, cars[i].parameters.size, vehicle.location, vehicle.size);
}

// Tests the centre alone against each lane's axis-aligned rectangle, edges included: for corners
// (0, 0) and (100, 4), the point (50, 4) is on the road and (50, 4.1) is not. A road without lanes
// gives false.
bool Processor::isOnRoad(std::size_t i) const {
    const Vector2 l = cars[i].getLocation();
    for (const Lane& lane : road.getLanes()) {
        const Vector2 startPoint = lane.getLocation();
        const Vector2 endPoint = lane.farCorner();
        if (startPoint.x <= l.x && l.x <= endPoint.x && startPoint.y <= l.y && l.y <= endPoint.y) {
            return true;
        }
    }
    return false;
}

}  // namespace roadsim
