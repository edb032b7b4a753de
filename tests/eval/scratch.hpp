#pragma once
// A fresh directory for scenario files, removed with its contents at the end of the test.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace roadsim::evaltest {

class Scratch {
public:
    Scratch() {
        static int serial = 0;
        dir = std::filesystem::temp_directory_path() /
              ("roadsim-eval-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes `content` to `name` (sub-directories made as needed) and gives the path.
    std::string write(const std::string& name, std::string_view content) const {
        const std::filesystem::path file = dir / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file.string();
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};

inline std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Scenarios with known outcomes. The lane spans x 0..100, y 0..10 unless told.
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
