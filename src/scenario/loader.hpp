#pragma once
// Reads a scenario file, front to back in one pass, into an engine ready to run.
//
// A file that begins with the word `cars` and a count N is a world of N driven cars: the
// sections follow as in the one-car form, the car section holding N car records. Every other
// file is the one-car form (a file beginning with `cars` could never be read as one).

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/processor.hpp"
#include "scenario/loader_observer.hpp"
#include "world/car.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"
#include "world/vehicle.hpp"

namespace roadsim {

class Loader {
public:
    // Most records a list may hold; a larger count is refused.
    static constexpr std::uint64_t maxRecordCount = 100;
    // The largest speed a car may reach or a vehicle keep, forward or reverse.
    static constexpr double maxSpeed = 2.0;

    // A file that cannot be opened is not reported here: the first read fails instead. An
    // observer, when given, must outlive the loader.
    explicit Loader(const std::string& fileName, const LoaderObserver* observer = nullptr);
    // Reads a file's text already read whole (from a pipe, which can be read only once).
    struct Text {
        std::string content;
    };
    explicit Loader(Text text, const LoaderObserver* observer = nullptr);

    // Throws std::runtime_error with a message beginning "Cannot parse".
    Processor load();

    std::int32_t parseTimeLimit();
    Road parseRoad();
    std::vector<Lane> parseLanes();
    std::vector<TrafficSign> parseTrafficSigns();
    Car parseCar();
    std::vector<Vehicle> parseVehicles();

    // The word that opens the several-car form.
    static constexpr const char* carsWord = "cars";

private:
    struct Bounds;

    // Each rule of the reader is written once, in these templates; `observed` says at compile
    // time whether the observer is told, so that the plain reader pays nothing for it.
    template <bool observed>
    Processor loadAs();
    template <bool observed>
    std::int32_t timeLimitAs();
    template <bool observed>
    std::vector<Lane> lanesAs();
    template <bool observed>
    std::vector<TrafficSign> trafficSignsAs();
    // The count of cars after the opening word, or 0 for a file in the one-car form.
    template <bool observed>
    std::uint64_t carCountAs();
    // Car record `record` (from 1); `message` is the failure's.
    template <bool observed>
    Car carAs(std::uint64_t record, const std::string& message);
    template <bool observed>
    std::vector<Vehicle> vehiclesAs();
    template <bool observed>
    std::uint64_t countAs(ScenarioSection section, const char* message);
    // One token for `field`: the stream's extraction, and where it stood for the observer.
    template <bool observed, typename T>
    void read(T& value, const ScenarioField& field);
    // The value pulled into its bounds; the observer hears of it when that changed the value.
    template <bool observed>
    double keep(double value, const Bounds& bounds, ScenarioSection section,
                std::uint64_t record) const;

    // The file, or the text given; `stream` is the one read.
    std::ifstream file;
    std::istringstream text;
    std::istream& stream;
    const LoaderObserver* observer;
};

}  // namespace roadsim
