// libFuzzer target: any bytes as a scenario file. The file either loads, and then the engine
// runs a few ticks of it, or is refused with a "Cannot parse" message fit for a terminal.
// Anything else traps, as do values the reader should have pulled into range.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cars_tick_loop.hpp"
#include "engine/processor.hpp"
#include "engine/state.hpp"
#include "scenario/loader.hpp"
#include "scratch_file.hpp"
#include "test_access.hpp"

namespace roadsim {

namespace {

// Long enough for vehicles to leave and enter sight and for the car to leave its lane.
constexpr std::int32_t maxTicks = 64;

// The trap ends the process with a signal that libFuzzer reports along with the input, and unlike
// assert it stays in builds that define NDEBUG.
void check(bool ok) {
    if (!ok) __builtin_trap();
}

// NaN fails both comparisons, so it is caught here too.
bool within(double value, double lo, double hi) { return lo <= value && value <= hi; }
bool pointWithin(Vector2 p) { return within(p.x, 0, 1000) && within(p.y, 0, 1000); }

const std::string& scratchFile() { return fuzz::scratchFile("loader"); }


// Accepts 1 to 100 written without leading zeros: "7" and "100" pass, "007", "101" and "1000" do
// not. The length test comes first so that digits[0] exists and std::stoi sees at most three
// digits, which cannot overflow.
bool isRecordNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoi(std::string(digits)) <= 100;
}

// Fixed messages must match to the last character, and numbered ones must end in a valid record
// number: "Cannot parse car #12" passes, "Cannot parse car #0" does not. Vehicle messages are held
// to their prefix only, which leaves their tail to hasControlByte.
bool isKnownMessage(std::string_view message) {
    for (const std::string_view whole : {"Cannot parse time limit", "Cannot parse lane count",
                                         "Cannot parse traffic sign count", "Cannot parse car",
                                         "Cannot parse vehicle count", "Cannot parse car count"}) {
        if (message == whole) return true;
    }
    for (const std::string_view numbered :
         {"Cannot parse lane #", "Cannot parse traffic sign #", "Cannot parse car #"}) {
        if (message.starts_with(numbered)) return isRecordNumber(message.substr(numbered.size()));
    }
    return message.starts_with("Cannot parse vehicle ");
}

// The cast matters where char is signed: byte 0xC3 would be negative there and count as below
// 0x20. Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool hasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Must run before the engine does, since driving changes the places, headings and speeds tested
// here.
void checkLoaded(const Processor& processor) {
    const Road& road = TestAccess::road(processor);
    check(road.getLanes().size() <= Loader::maxRecordCount);
    check(road.getTrafficSigns().size() <= Loader::maxRecordCount);
    for (const Lane& lane : road.getLanes()) {
        check(pointWithin(lane.getLocation()) && pointWithin(lane.getDirection()));
    }

    // runCars subtracts one from this count, which would wrap at zero.
    check(processor.carCount() >= 1 && processor.carCount() <= Loader::maxRecordCount);
    for (std::size_t i = 0; i < processor.carCount(); ++i) {
        const Car& car = processor.carAt(i);
        const CarParameters& p = TestAccess::parameters(car);
        check(pointWithin(car.getLocation()) && pointWithin(TestAccess::heading(car)));
        check(pointWithin(car.getDestination().point) && within(car.getDestination().size, 1, 3));
        check(within(p.size, 1, 3) && within(p.visibleRange, 5, 100) && within(p.minSpeed, 0.01, 1));
        check(within(p.forwardMaxSpeed, 0.1, 2) && within(p.reverseMaxSpeed, 0.1, 2));
        check(within(p.forwardAccelerationRate, 0.01, 1) && within(p.reverseAccelerationRate, 0.01, 1));
        check(within(p.decelerationRate, 0.01, 1) && within(p.rotationRate, 0.01, 1));
        check(car.getSpeed() == 0.0);
    }

    const auto& vehicles = TestAccess::vehicles(processor);
    check(vehicles.size() <= Loader::maxRecordCount);
    for (const Vehicle& vehicle : vehicles) {
        check(pointWithin(vehicle.getLocation()) && within(TestAccess::size(vehicle), 1, 3));
        check(within(TestAccess::speed(vehicle), 0, 2));
        // A heading is a unit vector, or (0, 0) for a vehicle given none.
        const Vector2 d = TestAccess::heading(vehicle);
        // The zero pair is compared exactly, while the length of a unit vector gets a small
        // allowance for rounding.
        check((d.x == 0 && d.y == 0) || std::abs(std::hypot(d.x, d.y) - 1) <= 1e-9);
    }
}

// Drives with controls taken from the input bytes, so the engine sees every gear and lock.
void runEngine(Processor& processor, const std::uint8_t* data, std::size_t size) {
    const std::int32_t timeLimit = TestAccess::timeLimit(processor);
    // A limit of -5 expects no ticks, 30 expects 30 and 1000 expects 64.
    const std::int32_t expected = std::clamp(timeLimit, 0, maxTicks);
    const std::size_t vehicleCount = TestAccess::vehicles(processor).size();
    std::int32_t ticks = 0;
    const bool ranOut = processor.run(
        [&](State& state) {
            // Stopping before the count goes up leaves ticks at 64, the value that expected was
            // clamped to.
            if (ticks == maxTicks) return false;
            check(state.getTick() == ticks);
            check(ticks != 0 || !state.isCrashed());
            check(state.getVisibleVehicles().size() <= vehicleCount);
            Car& car = state.getCar();
            check(std::isfinite(car.getLocation().x) && std::isfinite(car.getLocation().y));
            check(std::isfinite(car.getSpeed()));
            // Short inputs are reused from the start, and an empty one gives 0 without taking a
            // remainder by zero.
            const std::uint8_t b = size == 0 ? 0 : data[static_cast<std::size_t>(ticks) % size];
            // The byte is split into fields: bits 0-1 gear, 2-3 throttle, 4 brake, 5-6 steering.
            // For 0xB7 that is gear 3, throttle 1/3, brake 0.5 and steering -0.5.
            car.setGear(static_cast<Gear>(b % 4));
            car.setThrottle(((b >> 2) & 3) / 3.0);
            car.setBrake(((b >> 4) & 1) * 0.5);
            car.setSteering(((b >> 5) & 3) - 1.5);
            ++ticks;
            return true;
        },
        std::chrono::milliseconds(0));
    check(ticks == expected);
    // With a limit of 64 the run ends by itself after the last tick; with 65 the callback is asked
    // once more and returns false.
    check(ranOut == (timeLimit <= maxTicks));
}

// Several cars: each driven from the bytes until it ends; an ended car never moves again.
void runCars(Processor& processor, const std::uint8_t* data, std::size_t size) {
    // The upper bound for one car's view: the vehicles and the other cars, but not itself.
    const std::size_t seeable = TestAccess::vehicles(processor).size() + processor.carCount() - 1;
    CarsTickLoop loop(processor);
    // Rewritten on each tick a car is in, so once it ends its entry holds the place of its last
    // tick.
    std::vector<Vector2> endedAt(processor.carCount());
    for (std::int32_t tick = 0; tick < maxTicks && loop.hasTick(); ++tick) {
        loop.begin();
        for (std::size_t i = 0; i < processor.carCount(); ++i) {
            const Vector2 at = processor.carAt(i).getLocation();
            if (!loop.inTick(i)) {
                check(loop.endTick(i) < tick);
                check(at.x == endedAt[i].x && at.y == endedAt[i].y);
                continue;
            }
            endedAt[i] = at;
            State state = loop.state(i);
            check(state.getVisibleVehicles().size() <= seeable);
            check(std::isfinite(at.x) && std::isfinite(at.y));
            // Adding i gives cars different bytes in the same tick: at tick 3, car 2 reads byte 5,
            // wrapped by the size.
            const std::uint8_t b = size == 0 ? 0 : data[(static_cast<std::size_t>(tick) + i) % size];
            Car& car = state.getCar();
            car.setGear(static_cast<Gear>(b % 4));
            car.setThrottle(((b >> 2) & 3) / 3.0);
            car.setBrake(((b >> 4) & 1) * 0.5);
            car.setSteering(((b >> 5) & 3) - 1.5);
        }
        loop.end();
    }
}

}  // namespace

}  // namespace roadsim

// Writes the input out, loads it and drives the result. A std::runtime_error counts as a refusal
// and ends the input normally if its text is acceptable; another exception type traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace roadsim;
    fuzz::writeScratchFile(scratchFile(), data, size);
    std::optional<Processor> processor;
    try {
        Loader loader(scratchFile());
        // The open stream keeps the data; libFuzzer ends without running exit handlers.
        std::remove(scratchFile().c_str());
        processor.emplace(loader.load());
    } catch (const std::runtime_error& error) {
        const std::string_view message = error.what();
        if (!isKnownMessage(message) || hasControlByte(message)) __builtin_trap();
        return 0;
    } catch (...) {
        __builtin_trap();
    }
    checkLoaded(*processor);
    if (processor->carCount() == 1) {
        runEngine(*processor, data, size);
    } else {
        runCars(*processor, data, size);
    }
    return 0;
}
