/*
 * Builds an observer with two callbacks: one writes the header when the run starts, the other
 * writes the car's row each tick, followed by a row per vehicle if those were asked for. Both hold
 * the stream by reference and the mode by value, so header and rows agree on their columns. A
 * tick's rows grow in one string through the small formatting helpers and reach the stream in a
 * single insertion.
 */
#include "eval/trace.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/telemetry.hpp"

namespace roadsim {

namespace {

// std::to_chars ignores the locale, so no decimal comma can split a number into two columns. The
// shortest form of a double takes at most 24 characters, so 32 are enough.
void put(std::string& line, double value) {
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    line.append(text.data(), result.ptr);
}

void put(std::string& line, Vector2 value) {
    put(line, value.x);
    line += ',';
    put(line, value.y);
}

const char* gearName(Gear gear) {
    switch (gear) {
        case Gear::Forward:
            return "forward";
        case Gear::Reverse:
            return "reverse";
        default:
            return "neutral";
    }
}

// An id holding a comma, a quote or a line break goes in quotes, its quotes doubled.
std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

}  // namespace

RunObserver trace(std::ostream& out, bool vehicles) {
    RunObserver observer;
    observer.start = [&out, vehicles](const Processor&) {
        out << (vehicles ? "tick,object,id,x,y,heading_x,heading_y,speed,gear,throttle,brake,"
                           "steering,crashed,arrived,visible_vehicles,visible\n"
                         : "tick,x,y,heading_x,heading_y,speed,gear,throttle,brake,steering,"
                           "crashed,arrived,visible_vehicles\n");
    };
    observer.tick = [&out, vehicles, line = std::string()](const State& state,
                                                           const Processor& world) mutable {
        const Car& car = state.getCar();
        const std::string tick = std::to_string(state.getTick());
        line = tick;
        // The car's id stays empty: tick 7 starts as "7,car,," before the location.
        if (vehicles) line += ",car,";
        line += ',';
        put(line, car.getLocation());
        line += ',';
        put(line, Telemetry::heading(car));
        line += ',';
        put(line, car.getSpeed());
        line += ',';
        line += gearName(Telemetry::gear(car));
        line += ',';
        put(line, Telemetry::throttle(car));
        line += ',';
        put(line, Telemetry::brake(car));
        line += ',';
        put(line, Telemetry::steering(car));
        line += state.isCrashed() ? ",1" : ",0";
        line += state.isArrived() ? ",1," : ",0,";
        line += std::to_string(state.getVisibleVehicles().size());
        // Ends the row with an empty visible field, which applies to vehicles only.
        if (vehicles) line += ',';
        line += '\n';
        if (vehicles) {
            // The visible list holds copies of the vehicles the car sees, in scenario order.
            const std::vector<Vehicle>& visible = state.getVisibleVehicles();
            std::size_t next = 0;
            for (const Vehicle& vehicle : Telemetry::vehicles(world)) {
                // Walks both lists in step, which works because they share an order. With vehicles
                // A, B, C and visible A, C, next moves to 1 at A, stays at B and moves to 2 at C.
                // The location is compared too, as the id alone may not tell two vehicles apart.
                const bool seen = next < visible.size() &&
                                  Telemetry::id(visible[next]) == Telemetry::id(vehicle) &&
                                  visible[next].getLocation().x == vehicle.getLocation().x &&
                                  visible[next].getLocation().y == vehicle.getLocation().y;
                if (seen) ++next;
                line += tick;
                line += ",vehicle,";
                line += field(Telemetry::id(vehicle));
                line += ',';
                put(line, vehicle.getLocation());
                line += ',';
                put(line, Telemetry::heading(vehicle));
                line += ',';
                put(line, Telemetry::speed(vehicle));
                // Eight commas: seven empty fields, from gear to visible_vehicles, then the
                // visible flag.
                line += seen ? ",,,,,,,,1\n" : ",,,,,,,,0\n";
            }
        }
        out << line;
    };
    return observer;
}

}  // namespace roadsim
