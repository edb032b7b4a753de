#pragma once
// Scenario files for the tool's tests: written into a scratch directory, read back, and a few
// scenarios whose outcomes are worked out by hand.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/scratch_dir.hpp"

namespace roadsim::evaltest {

// A scratch directory that hands out paths as text and makes sub-directories as needed.
class Scratch {
public:
    std::string write(const std::string& name, std::string_view content) const {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        dir.write(name, content);
        return path(name);
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
    // A file anywhere, its folders made.
    static void writeAt(const std::filesystem::path& file, std::string_view content) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

private:
    ScratchDir dir;
};

inline std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Scenarios with known outcomes.
namespace scenarios {

// The car's figures after its position: destination, sizes, range, and quick responses: full
// acceleration in one tick and a full stop from any speed on a full brake.
inline std::string car(const char* at, const char* heading, const char* destination,
                       const char* destinationSize = "2") {
    return std::string(at) + " " + heading + " " + destination + " " + destinationSize +
           " 2 30 0.1 1 2 1 1 1 0.1\n";
}

// One lane from (0, 2) of 20 x 3, the car at (3, 3.5) heading +x towards (10, 3.5): the keys
// "we.......q" bring it to rest at x = 9.4, 0.6 from the destination, on tick 9, so the State
// of tick 10 reports the arrival: 11 ticks.
inline std::string shortRoad(const std::string& vehicles = "0\n") {
    return "100\n1 0 2 20 3\n0\n" + car("3 3.5", "1 0", "10 3.5") + vehicles;
}

}  // namespace scenarios

}  // namespace roadsim::evaltest
