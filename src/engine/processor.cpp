#include "engine/processor.hpp"

#include "engine/tick_loop.hpp"

#include <cmath>
#include <thread>
#include <utility>

namespace roadsim {

namespace {

// When neither test holds (equal values, or a NaN) the first operand wins.
double smaller(double a, double b) { return b < a ? b : a; }
double larger(double a, double b) { return b > a ? b : a; }

}  // namespace

Processor::Processor(Road road, Car car, std::vector<Vehicle> vehicles, std::int32_t timeLimit)
    : road(std::move(road)), car(std::move(car)), vehicles(std::move(vehicles)), timeLimit(timeLimit) {}

bool Processor::run(TickCallback callback, std::chrono::milliseconds delay) {
    TickLoop loop(*this);
    while (loop.hasTick()) {
        State state = loop.begin();
        if (!callback(state)) return false;
        if (delay.count() != 0) std::this_thread::sleep_for(delay);
        loop.end();
    }
    return true;
}

void Processor::updateVisibleVehicles(std::vector<Vehicle>& visibleVehicles) const {
    visibleVehicles.clear();
    for (const Vehicle& vehicle : vehicles) {
        if (car.location.isWithin(vehicle.location, car.parameters.visibleRange)) {
            visibleVehicles.push_back(vehicle);
        }
    }
}

bool Processor::hasArrived() const {
    const Destination& destination = car.destination;
    return car.location.isWithin(destination.point, destination.reach()) && car.speed == 0.0;
}

void Processor::applyControls() {
    const CarParameters& p = car.parameters;
    double s = car.speed;
    switch (car.gear) {
        case Gear::Forward:
            s = smaller(s + car.throttle * p.forwardAccelerationRate, p.forwardMaxSpeed * car.throttle);
            break;
        case Gear::Reverse:
            s = larger(s - car.throttle * p.reverseAccelerationRate, -p.reverseMaxSpeed * car.throttle);
            break;
        default:
            break;
    }
    // Braking takes up to c off the magnitude and never flips the sign.
    const double c = car.brake * p.decelerationRate;
    if (s > c) {
        s = s - c;
    } else if (-c > s) {
        s = s + c;
    } else {
        s = 0.0;
    }
    car.speed = s;

    const double f = smaller(std::abs(s) / p.minSpeed, 1.0);
    const double angle = (car.steering * f) * p.rotationRate;
    car.direction = car.direction.rotated(angle);
}

void Processor::moveAll() {
    car.location = car.location.addScaled(car.direction, car.speed);
    for (Vehicle& vehicle : vehicles) {
        vehicle.location = vehicle.location.addScaled(vehicle.direction, vehicle.speed);
    }
}

bool Processor::isCarValid() const {
    for (const Vehicle& vehicle : vehicles) {
        if (touches(vehicle)) return false;
    }
    return isOnRoad();
}

bool Processor::touches(const Vehicle& vehicle) const {
    return car.location.isWithin(vehicle.location, (car.parameters.size + vehicle.size) / 2);
}

bool Processor::isOnRoad() const {
    const Vector2 l = car.getLocation();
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
