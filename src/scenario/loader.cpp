#include "scenario/loader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <stdexcept>
#include <utility>

namespace roadsim {

namespace {

constexpr double pointMin = 0.0;
constexpr double pointMax = 1000.0;
constexpr double bodySizeMin = 1.0;
constexpr double bodySizeMax = 3.0;
constexpr double speedMax = 2.0;

double clamp(double value, double lo, double hi) {
    if (hi < value) return hi;
    if (value < lo) return lo;
    return value;
}

Vector2 clampPoint(double x, double y) {
    return {clamp(x, pointMin, pointMax), clamp(y, pointMin, pointMax)};
}

// A vehicle standing still has no heading to normalise; it keeps (0, 0) and stays put.
Vector2 heading(double x, double y) {
    const Vector2 v{x, y};
    if (x == 0.0 && y == 0.0) return v;
    if (std::isnormal(x * x + y * y)) return v.normalized();
    // Squares beyond the double range, or below its normal range, lose the length
    // (1e-200 would keep its tiny heading, 1e200 would become (0, 0)): bring the larger
    // component to 1 first.
    const double scale = std::max(std::abs(x), std::abs(y));
    return Vector2{x / scale, y / scale}.normalized();
}

// The id comes from the file and goes to the user's terminal: control bytes must not reach it raw.
std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out;
}

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

Loader::Loader(const std::string& fileName) : stream(fileName) { stream.imbue(std::locale::classic()); }

Processor Loader::load() {
    const std::int32_t timeLimit = parseTimeLimit();
    Road road = parseRoad();
    Car car = parseCar();
    std::vector<Vehicle> vehicles = parseVehicles();
    return Processor(std::move(road), std::move(car), std::move(vehicles), timeLimit);
}

std::int32_t Loader::parseTimeLimit() {
    std::int32_t timeLimit = 0;
    stream >> timeLimit;
    if (stream.fail()) fail("Cannot parse time limit");
    return timeLimit;
}

Road Loader::parseRoad() {
    std::vector<Lane> lanes = parseLanes();
    std::vector<TrafficSign> notDrawAt = parseTrafficSigns();
    return Road(std::move(lanes), std::move(notDrawAt));
}

std::uint64_t Loader::parseCount(const char* message) {
    std::uint64_t count = 0;
    stream >> count;
    if (stream.fail() || count > maxRecordCount) fail(message);
    return count;
}

std::vector<Lane> Loader::parseLanes() {
    const std::uint64_t count = parseCount("Cannot parse lane count");
    std::vector<Lane> lanes;
    lanes.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        double x = 0, y = 0, length = 0, width = 0;
        stream >> x >> y >> length >> width;
        if (stream.fail()) fail("Cannot parse lane #" + std::to_string(i + 1));
        lanes.emplace_back(clampPoint(x, y), clampPoint(length, width));
    }
    return lanes;
}

std::vector<TrafficSign> Loader::parseTrafficSigns() {
    const std::uint64_t count = parseCount("Cannot parse traffic sign count");
    std::vector<TrafficSign> signs;
    signs.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t index = 0, type = 0;
        double location = 0, value = 0;
        stream >> index >> type >> location >> value;
        if (stream.fail()) fail("Cannot parse traffic sign #" + std::to_string(i + 1));
        // Only the low 32 bits name the kind.
        const auto kind = static_cast<std::int32_t>(static_cast<std::uint32_t>(type));
        signs.emplace_back(kind, index, location, value);
    }
    return signs;
}

Car Loader::parseCar() {
    double x = 0, y = 0, dx = 0, dy = 0, px = 0, py = 0, destinationSize = 0;
    CarParameters p;
    stream >> x >> y >> dx >> dy >> px >> py >> destinationSize >> p.size >> p.visibleRange >>
        p.minSpeed >> p.forwardMaxSpeed >> p.reverseMaxSpeed >> p.forwardAccelerationRate >>
        p.reverseAccelerationRate >> p.decelerationRate >> p.rotationRate;
    if (stream.fail()) fail("Cannot parse car");

    const Destination destination{clampPoint(px, py), clamp(destinationSize, bodySizeMin, bodySizeMax)};
    p.size = clamp(p.size, bodySizeMin, bodySizeMax);
    p.visibleRange = clamp(p.visibleRange, 5.0, 100.0);
    p.minSpeed = clamp(p.minSpeed, 0.01, 1.0);
    p.forwardMaxSpeed = clamp(p.forwardMaxSpeed, 0.1, speedMax);
    p.reverseMaxSpeed = clamp(p.reverseMaxSpeed, 0.1, speedMax);
    p.forwardAccelerationRate = clamp(p.forwardAccelerationRate, 0.01, 1.0);
    p.reverseAccelerationRate = clamp(p.reverseAccelerationRate, 0.01, 1.0);
    p.decelerationRate = clamp(p.decelerationRate, 0.01, 1.0);
    p.rotationRate = clamp(p.rotationRate, 0.01, 1.0);
    // The heading is clamped like a point and kept unnormalised: its length scales every move.
    return Car(clampPoint(x, y), clampPoint(dx, dy), destination, p);
}

std::vector<Vehicle> Loader::parseVehicles() {
    const std::uint64_t count = parseCount("Cannot parse vehicle count");
    std::vector<Vehicle> vehicles;
    vehicles.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string id;
        double x = 0, y = 0, size = 0, dx = 0, dy = 0, speed = 0;
        stream >> id >> x >> y >> size >> dx >> dy >> speed;
        if (stream.fail()) fail("Cannot parse vehicle " + printable(id));
        vehicles.emplace_back(std::move(id), clampPoint(x, y), clamp(size, bodySizeMin, bodySizeMax),
                              heading(dx, dy), clamp(speed, 0.0, speedMax));
    }
    return vehicles;
}

}  // namespace roadsim
