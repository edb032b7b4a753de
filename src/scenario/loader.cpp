/*
 * Reads a scenario from a file or a text as tokens separated by white space and builds a Processor
 * from it. load() takes the sections in file order: an optional car count, the time limit, lanes,
 * signs, the car or cars, vehicles. A record's tokens are all read first, then the stream is
 * checked for failure, and only then are ranged values clamped and the record built. The methods
 * share one stream and its position, so the separate parse steps must be called in that same
 * order. With an observer, the same templates also report tokens and clamped values.
 */
#include "scenario/loader.hpp"

#include <algorithm>
#include <cmath>
#include <istream>
#include <iterator>
#include <locale>
#include <stdexcept>
#include <utility>

#include "scenario/printable.hpp"
#include "world/clamp_keeping_nan.hpp"

namespace roadsim {

namespace {

// A vehicle standing still has no heading to normalise; it keeps (0, 0) and stays put.
Vector2 heading(double x, double y) {
    const Vector2 v{x, y};
    if (x == 0.0 && y == 0.0) return v;
    // For (3, 4) the sum is 25, so the plain way gives (0.6, 0.8).
    if (std::isnormal(x * x + y * y)) return v.normalized();
    // Squares beyond the double range, or below its normal range, lose the length
    // (1e-200 would keep its tiny heading, 1e200 would become (0, 0)): bring the larger
    // component to 1 first.
    const double scale = std::max(std::abs(x), std::abs(y));
    // (1e200, 1e200) becomes (1, 1) here and then about (0.707, 0.707).
    return Vector2{x / scale, y / scale}.normalized();
}

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

// A value's name for an observer and the range the reader pulls it into.
struct Loader::Bounds {
    // Handed to the observer as the field's name, for tokens and clamps alike.
    const char* name;
    double lo;
    double hi;
};

namespace {

constexpr double pointMax = 1000.0;
constexpr double bodySizeMin = 1.0;
constexpr double bodySizeMax = 3.0;
constexpr double speedMax = Loader::maxSpeed;

}  // namespace

// An observed file is opened in binary, so that its positions are byte offsets also where text
// mode turns line ends into one character (Windows); tokens read the same either way.
Loader::Loader(const std::string& fileName, const LoaderObserver* observer)
    : file(fileName, observer != nullptr ? std::ios::in | std::ios::binary : std::ios::in),
      stream(file),
      observer(observer) {
    // Numbers use a point for decimals whatever the global locale is. A file that did not open is
    // not reported here: the stream is already failed, so load() ends with "Cannot parse time
    // limit".
    stream.imbue(std::locale::classic());
}

// The parameter hides the member of the same name, hence this->text: the stream must read the
// member, which outlives the constructor.
Loader::Loader(Text text, const LoaderObserver* observer)
    : text(std::move(text.content)), stream(this->text), observer(observer) {
    stream.imbue(std::locale::classic());
}

template <bool observed, typename T>
void Loader::read(T& value, const ScenarioField& field) {
    // A failed extraction does not throw here. The failbit stays set, later reads leave their
    // variables alone, and the caller checks once after the record. An observer still hears of the
    // record's remaining fields, each with end -1, so the first -1 marks the token that could not
    // be read.
    if constexpr (!observed) {
        stream >> value;
    } else {
        // The extraction skips the white space anyway; skipping it first puts the position on
        // the token. The position is asked of the buffer, which leaves the stream's state alone.
        stream >> std::ws;
        const std::streamoff begin = stream.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
        stream >> value;
        // A last token that runs up to the end of the input sets only eofbit and still has an end.
        // Calling tellg() there would set failbit and turn that good read into an error.
        const std::streamoff end =
            stream.fail() ? -1 : std::streamoff(stream.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
        if (observer->token) observer->token(field, begin, end);
    }
}

template <bool observed>
double Loader::keep(double value, const Bounds& bounds, ScenarioSection section,
                    std::uint64_t record) const {
    // An x of 1200 is kept as 1000 and reported with both numbers; a value equal to lo or hi is
    // not reported.
    const double kept = clampKeepingNaN(value, bounds.lo, bounds.hi);
    if constexpr (observed) {
        if (observer->clamped && (bounds.hi < value || value < bounds.lo)) {
            observer->clamped({section, record, bounds.name}, value, kept);
        }
    }
    return kept;
}

template <bool observed>
Processor Loader::loadAs() {
    // Each step starts where the one before stopped, so these statements cannot change places.
    const std::uint64_t carCount = carCountAs<observed>();
    const std::int32_t timeLimit = timeLimitAs<observed>();
    std::vector<Lane> lanes = lanesAs<observed>();
    std::vector<TrafficSign> signs = trafficSignsAs<observed>();
    Road road(std::move(lanes), std::move(signs));
    // Zero stands for the one-car form, which has no count before its car; carCountAs() refuses a
    // written zero, so the two cannot be confused.
    if (carCount == 0) {
        Car car = carAs<observed>(1, "Cannot parse car");
        std::vector<Vehicle> vehicles = vehiclesAs<observed>();
        return Processor(std::move(road), std::move(car), std::move(vehicles), timeLimit);
    }
    std::vector<Car> cars;
    cars.reserve(carCount);
    for (std::uint64_t n = 1; n <= carCount; ++n) {
        cars.push_back(carAs<observed>(n, "Cannot parse car #" + std::to_string(n)));
    }
    std::vector<Vehicle> vehicles = vehiclesAs<observed>();
    return Processor(std::move(road), std::move(cars), std::move(vehicles), timeLimit);
}

template <bool observed>
std::uint64_t Loader::carCountAs() {
    // A time limit never begins with a letter: only a file that the one-car form refuses at its
    // first token can take this branch.
    stream >> std::ws;
    // Peeking leaves the character in place, so in the one-car form the time limit is still whole
    // for timeLimitAs().
    if (stream.peek() != carsWord[0]) return 0;
    std::streamoff begin = 0;
    if constexpr (observed) begin = stream.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
    std::string word;
    stream >> word;
    if constexpr (observed) {
        // Any other word is where the one-car reader fails, trying it for the time limit.
        const ScenarioField field = word == carsWord ? ScenarioField{ScenarioSection::Car, 0, "cars"}
                                                     : ScenarioField{ScenarioSection::TimeLimit, 0, "time limit"};
        const std::streamoff end =
            word == carsWord ? std::streamoff(stream.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in)) : -1;
        if (observer->token) observer->token(field, begin, end);
    }
    if (word != carsWord) fail("Cannot parse time limit");
    const std::uint64_t count = countAs<observed>(ScenarioSection::Car, "Cannot parse car count");
    // Returning 0 would tell loadAs() to expect the one-car form.
    if (count == 0) fail("Cannot parse car count");
    return count;
}

template <bool observed>
std::int32_t Loader::timeLimitAs() {
    std::int32_t timeLimit = 0;
    // A number beyond 32 bits sets failbit and is refused. 12.5 is read as 12, and the .5 left
    // behind then fails as the lane count.
    read<observed>(timeLimit, {ScenarioSection::TimeLimit, 0, "time limit"});
    if (stream.fail()) fail("Cannot parse time limit");
    return timeLimit;
}

template <bool observed>
std::uint64_t Loader::countAs(ScenarioSection section, const char* message) {
    std::uint64_t count = 0;
    read<observed>(count, {section, 0, "count"});
    // The limit is checked before any caller reserves memory for the count. It also has to catch a
    // negative count: -1 is read into the unsigned type as 2^64 - 1.
    if (stream.fail() || count > maxRecordCount) fail(message);
    return count;
}

template <bool observed>
std::vector<Lane> Loader::lanesAs() {
    // The order of this table is the order of the tokens in the file, and v is filled and used by
    // the same indices.
    static constexpr Bounds fields[] = {
        {"x", 0, pointMax}, {"y", 0, pointMax}, {"length", 0, pointMax}, {"width", 0, pointMax}};
    constexpr ScenarioSection section = ScenarioSection::Lanes;
    const std::uint64_t count = countAs<observed>(section, "Cannot parse lane count");
    std::vector<Lane> lanes;
    lanes.reserve(count);
    for (std::uint64_t n = 1; n <= count; ++n) {
        double v[std::size(fields)] = {};
        for (std::size_t k = 0; k < std::size(fields); ++k) {
            read<observed>(v[k], {section, n, fields[k].name});
        }
        // One check covers all four reads, because failbit stays set once a read has failed.
        // Records are numbered from 1 in messages and for the observer.
        if (stream.fail()) fail("Cannot parse lane #" + std::to_string(n));
        for (std::size_t k = 0; k < std::size(fields); ++k) {
            v[k] = keep<observed>(v[k], fields[k], section, n);
        }
        lanes.emplace_back(Vector2{v[0], v[1]}, Vector2{v[2], v[3]});
    }
    return lanes;
}

template <bool observed>
std::vector<TrafficSign> Loader::trafficSignsAs() {
    constexpr ScenarioSection section = ScenarioSection::TrafficSigns;
    const std::uint64_t count = countAs<observed>(section, "Cannot parse traffic sign count");
    std::vector<TrafficSign> signs;
    signs.reserve(count);
    for (std::uint64_t n = 1; n <= count; ++n) {
        std::uint64_t index = 0, type = 0;
        double location = 0, value = 0;
        // These values are passed on without clamping, so signs give an observer tokens but no
        // clamp reports.
        read<observed>(index, {section, n, "lane"});
        read<observed>(type, {section, n, "kind"});
        read<observed>(location, {section, n, "offset"});
        read<observed>(value, {section, n, "value"});
        if (stream.fail()) fail("Cannot parse traffic sign #" + std::to_string(n));
        // Only the low 32 bits name the kind.
        const auto kind = static_cast<std::int32_t>(static_cast<std::uint32_t>(type));
        // A type of 4294967297, which is 2^32 + 1, therefore gives kind 1.
        signs.emplace_back(kind, index, location, value);
    }
    return signs;
}

template <bool observed>
Car Loader::carAs(std::uint64_t record, const std::string& message) {
    // The heading is clamped like a point and kept unnormalised: its length scales every move.
    static constexpr Bounds fields[] = {
        {"x", 0, pointMax},
        {"y", 0, pointMax},
        {"heading x", 0, pointMax},
        {"heading y", 0, pointMax},
        {"destination x", 0, pointMax},
        {"destination y", 0, pointMax},
        {"destination size", bodySizeMin, bodySizeMax},
        {"size", bodySizeMin, bodySizeMax},
        {"visible range", 5, 100},
        {"min speed", 0.01, 1},
        {"forward max speed", 0.1, speedMax},
        {"reverse max speed", 0.1, speedMax},
        {"forward acceleration", 0.01, 1},
        {"reverse acceleration", 0.01, 1},
        {"deceleration", 0.01, 1},
        {"rotation rate", 0.01, 1},
    };
    constexpr ScenarioSection section = ScenarioSection::Car;
    // As with lanes, the table sets the token order. The code below picks values by fixed index,
    // so a field inserted in the middle shifts every index after it.
    double v[std::size(fields)] = {};
    for (std::size_t k = 0; k < std::size(fields); ++k) {
        read<observed>(v[k], {section, record, fields[k].name});
    }
    // The caller supplies the message, since only the form with a car count names the car by its
    // number.
    if (stream.fail()) fail(message);
    for (std::size_t k = 0; k < std::size(fields); ++k) {
        v[k] = keep<observed>(v[k], fields[k], section, record);
    }

    const CarParameters p{.size = v[7],
                          .visibleRange = v[8],
                          .minSpeed = v[9],
                          .forwardMaxSpeed = v[10],
                          .reverseMaxSpeed = v[11],
                          .forwardAccelerationRate = v[12],
                          .reverseAccelerationRate = v[13],
                          .decelerationRate = v[14],
                          .rotationRate = v[15]};
    // Indices 0 to 6 are position, heading, destination and destination size; the parameters above
    // take 7 to 15.
    return Car({v[0], v[1]}, {v[2], v[3]}, Destination{{v[4], v[5]}, v[6]}, p);
}

template <bool observed>
std::vector<Vehicle> Loader::vehiclesAs() {
    static constexpr Bounds x{"x", 0, pointMax}, y{"y", 0, pointMax},
        size{"size", bodySizeMin, bodySizeMax}, speed{"speed", 0, speedMax};
    constexpr ScenarioSection section = ScenarioSection::Vehicles;
    const std::uint64_t count = countAs<observed>(section, "Cannot parse vehicle count");
    std::vector<Vehicle> vehicles;
    vehicles.reserve(count);
    for (std::uint64_t n = 1; n <= count; ++n) {
        // Extraction into a string stops at white space, so an id is a single token.
        std::string id;
        double vx = 0, vy = 0, vsize = 0, dx = 0, dy = 0, vspeed = 0;
        read<observed>(id, {section, n, "id"});
        read<observed>(vx, {section, n, x.name});
        read<observed>(vy, {section, n, y.name});
        read<observed>(vsize, {section, n, size.name});
        read<observed>(dx, {section, n, "heading x"});
        read<observed>(dy, {section, n, "heading y"});
        read<observed>(vspeed, {section, n, speed.name});
        // The id goes to the user's terminal: control bytes must not reach it raw.
        if (stream.fail()) fail("Cannot parse vehicle " + printable(id));
        // Position, size and speed are clamped, while the heading is brought to length 1 instead,
        // so negative components survive and a vehicle can drive towards -x.
        vehicles.emplace_back(std::move(id),
                              Vector2{keep<observed>(vx, x, section, n),
                                      keep<observed>(vy, y, section, n)},
                              keep<observed>(vsize, size, section, n), heading(dx, dy),
                              keep<observed>(vspeed, speed, section, n));
    }
    return vehicles;
}

// The public steps, each on the reader that the observer asks for.
Processor Loader::load() { return observer != nullptr ? loadAs<true>() : loadAs<false>(); }

std::int32_t Loader::parseTimeLimit() {
    // Unlike load(), this does not look for a car count first, so the separate steps read only the
    // one-car form. The null check here and in the steps below is what lets the observed templates
    // use the observer without checking it.
    return observer != nullptr ? timeLimitAs<true>() : timeLimitAs<false>();
}

Road Loader::parseRoad() {
    // Lanes and signs are read in separate statements because the order in which constructor
    // arguments are evaluated is not fixed. The vector notDrawAt holds the traffic signs.
    std::vector<Lane> lanes = parseLanes();
    std::vector<TrafficSign> notDrawAt = parseTrafficSigns();
    return Road(std::move(lanes), std::move(notDrawAt));
}

std::vector<Lane> Loader::parseLanes() {
    return observer != nullptr ? lanesAs<true>() : lanesAs<false>();
}

std::vector<TrafficSign> Loader::parseTrafficSigns() {
    return observer != nullptr ? trafficSignsAs<true>() : trafficSignsAs<false>();
}

Car Loader::parseCar() {
    // Always record 1, with the same message as load() gives for the one-car form.
    return observer != nullptr ? carAs<true>(1, "Cannot parse car") : carAs<false>(1, "Cannot parse car");
}

std::vector<Vehicle> Loader::parseVehicles() {
    return observer != nullptr ? vehiclesAs<true>() : vehiclesAs<false>();
}

}  // namespace roadsim
