#pragma once
// The largest scenario the reader accepts, as text: every list at its limit of 100 records.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include <unistd.h>

namespace roadsim::bench {

// The car stands at rest at (500, 500) on the last lane, so the lane test scans all of them.
// The vehicles start on a circle of radius 40 around it and drift outwards at 0.01 a tick:
// after `ticks` ticks of up to 1000 they are still within the car's visible range of 100
// and never near enough to touch it.
inline std::string largestScenario(int ticks) {
    std::string text = std::to_string(ticks) + "\n100\n";
    char line[160];
    for (int i = 0; i < 99; ++i) {
        std::snprintf(line, sizeof line, "0 %d 1000 2\n", i * 3);
        text += line;
    }
    text += "0 495 1000 10\n100\n";
    for (int i = 0; i < 100; ++i) {
        std::snprintf(line, sizeof line, "%d %d %d 50\n", i, i % 3, i * 10);
        text += line;
    }
    text += "500 500 1 0 900 900 2 2 100 0.1 1 0.5 0.1 0.1 0.2 0.1\n100\n";
    for (int i = 0; i < 100; ++i) {
        const double angle = 2 * std::numbers::pi * i / 100;
        const double dx = std::cos(angle);
        const double dy = std::sin(angle);
        std::snprintf(line, sizeof line, "v%d %.6f %.6f 3 %.6f %.6f 0.01\n", i, 500 + 40 * dx,
                      500 + 40 * dy, dx, dy);
        text += line;
    }
    return text;
}

// Writes the scenario to a fresh file in the temporary directory and gives its path.
inline std::filesystem::path writeLargestScenario(int ticks) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("roadsim-bench-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << largestScenario(ticks);
    return path;
}

}  // namespace roadsim::bench
