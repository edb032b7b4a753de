/*
 * Turns a world into scenario text, one section after another in the order the reader takes them.
 * The lanes, signs and vehicles each follow their own count; the cars' count stands at the very
 * top instead, and is left out for a single car. Every double goes through shortest, so the
 * stream's precision setting cannot round it. scenarioText collects the same output in a string.
 */
#include "scenario/writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "engine/telemetry.hpp"
#include "scenario/loader.hpp"
#include "world/lane.hpp"
#include "world/traffic_sign.hpp"

namespace roadsim {

// Without a precision, to_chars gives the fewest digits that read back exactly. The longest double
// takes 24 characters, as in -2.2250738585072014e-308, so 32 always hold the result.
std::string shortest(double value) {
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

void writeScenario(std::ostream& out, const Processor& world) {
    // The separator is empty before the first value only, so a record neither starts nor ends with
    // a blank.
    const auto line = [&out](std::initializer_list<double> values) {
        const char* separator = "";
        for (const double v : values) {
            out << separator << shortest(v);
            separator = " ";
        }
        out << '\n';
    };
    // One car is written in the one-car form, so that a one-car world's file stays as it was.
    if (world.carCount() > 1) out << Loader::carsWord << ' ' << world.carCount() << '\n';
    out << Telemetry::timeLimit(world) << '\n';

    const Road& road = Telemetry::road(world);
    out << road.getLanes().size() << '\n';
    for (const Lane& lane : road.getLanes()) {
        line({lane.getLocation().x, lane.getLocation().y, lane.getDirection().x, lane.getDirection().y});
    }
    const std::vector<TrafficSign> signs = road.getTrafficSigns();
    out << signs.size() << '\n';
    // Kind -1, for instance, goes out as 4294967295.
    for (const TrafficSign& sign : signs) {
        // The reader takes the kind's low 32 bits as a signed number: a negative kind is
        // written as the unsigned number with the same bits.
        out << sign.getIndex() << ' ' << static_cast<std::uint32_t>(sign.getType()) << ' ';
        line({sign.getLocation(), Telemetry::value(sign)});
    }

    // No count stands here: a reader knows it from the opening line, or takes one car when there
    // is none.
    for (std::size_t i = 0; i < world.carCount(); ++i) {
        const Car& car = world.carAt(i);
        const Destination destination = car.getDestination();
        const Vector2 heading = Telemetry::heading(car);
        const CarParameters& p = Telemetry::parameters(car);
        // The order is the car record's: swapping two values would still read back, but as a
        // different car.
        line({car.getLocation().x, car.getLocation().y, heading.x, heading.y, destination.point.x,
              destination.point.y, destination.size, p.size, p.visibleRange, p.minSpeed,
              p.forwardMaxSpeed, p.reverseMaxSpeed, p.forwardAccelerationRate,
              p.reverseAccelerationRate, p.decelerationRate, p.rotationRate});
    }

    const std::vector<Vehicle>& vehicles = Telemetry::vehicles(world);
    out << vehicles.size() << '\n';
    for (const Vehicle& v : vehicles) {
        const Vector2 h = Telemetry::heading(v);
        // The blank is written here because line puts none before its first value.
        out << Telemetry::id(v) << ' ';
        line({v.getLocation().x, v.getLocation().y, Telemetry::size(v), h.x, h.y, Telemetry::speed(v)});
    }
}

std::string scenarioText(const Processor& world) {
    std::ostringstream out;
    writeScenario(out, world);
    return out.str();
}

}  // namespace roadsim
