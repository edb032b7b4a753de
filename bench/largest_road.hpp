#pragma once
// The largest road the frame measurements draw, as scenario text.

#include <cstdio>
#include <string>

namespace roadsim::bench {

// 100 lanes of 1000 x 10 stacked down the road, 100 signs, and 100 vehicles keeping pace
// with the car on rows of their own, all within its sight. The car's long heading makes the
// built-in driver's low throttle move it half a cell a tick.
inline std::string largestRoad() {
    std::string text = "1000\n100\n";
    char line[160];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(line, sizeof line, "0 %d 1000 10\n", i * 10);
        text += line;
    }
    text += "100\n";
    for (int i = 0; i < 100; ++i) {
        std::snprintf(line, sizeof line, "%d %d %d 50\n", i, i % 3, (i * 37) % 1000);
        text += line;
    }
    text += "500 505 25 0 900 505 2 2 100 0.1 2 1 0.2 0.1 0.2 0.1\n100\n";
    for (int i = 0; i < 100; ++i) {
        const int dx = (i % 10) * 8 - 36;
        const int row = i / 10;
        const int dy = (row < 5 ? row - 5 : row - 4) * 4;  // never the car's own row
        const double speed = 0.3 + 0.2 * (i % 3);
        std::snprintf(line, sizeof line, "v%d %d.5 %d 1 1 0 %.1f\n", i, 500 + dx, 505 + dy, speed);
        text += line;
    }
    return text;
}

}  // namespace roadsim::bench
