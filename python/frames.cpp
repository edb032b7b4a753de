#include "frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "console/pixels.hpp"
#include "engine/telemetry.hpp"

namespace roadsim::python {

namespace {

// The usual terminal: the least "ansi" screen, and one that every scenario of a family fits.
constexpr std::pair<int, int> usualTerminal{80, 24};

// The extent of the scene as the renderer places it: lanes, destination and the car's start;
// at least `least` columns and rows.
std::pair<int, int> sceneSize(const Processor& processor, std::pair<int, int> least) {
    const Car& car = Telemetry::car(processor);
    double right = std::max(car.getLocation().x, car.getDestination().point.x);
    double bottom = std::max(car.getLocation().y, car.getDestination().point.y);
    for (const Lane& lane : Telemetry::road(processor).getLanes()) {
        right = std::max(right, lane.farCorner().x);
        bottom = std::max(bottom, lane.farCorner().y);
    }
    // World x is drawn in column round(x + 1): two more cells hold the last one.
    const auto cells = [](double extent, int least) {
        return static_cast<int>(std::clamp(std::floor(extent) + 3.0, double(least), 2048.0));
    };
    return {cells(right, least.first), cells(bottom, least.second)};
}

}  // namespace

Frames::Frames(const std::string& renderMode, std::optional<std::pair<int, int>> screenSize,
               const Processor& scenario) {
    if (renderMode == "ansi") {
        ansi = true;
    } else if (renderMode == "rgb_array") {
        rgb = true;
    } else if (renderMode == "human") {
        human = true;
    } else if (!renderMode.empty()) {
        throw py::value_error("render_mode must be None, \"ansi\", \"rgb_array\" or \"human\"");
    }
    columnsRows = screenSize ? *screenSize : sceneSize(scenario, usualTerminal);
    if (columnsRows.first < 1 || columnsRows.second < 1 || columnsRows.first > 2048 ||
        columnsRows.second > 2048) {
        throw py::value_error("screen_size holds columns and rows from 1 to 2048");
    }
}

void Frames::start(const Processor& scenario, bool family) {
    if (ansi || rgb) screen = std::make_unique<MemoryScreen>(columnsRows.first, columnsRows.second);
    // One terminal for every episode: the next episode's first frame blanks the last marks.
    if (human && !view) {
        // A family's later scenarios may reach further down than its first.
        const std::pair<int, int> least = family ? usualTerminal : std::pair{1, 1};
        const int rows = sceneSize(scenario, least).second;
        view = std::make_unique<TerminalView>(static_cast<std::int16_t>(rows));
    }
}

void Frames::draw(const State& state, std::size_t otherCars) {
    if (screen) screen->draw(state, otherCars);
    if (view) view->draw(state, otherCars);
}

py::object Frames::render() const {
    if (ansi) return screen ? py::str(screen->text()) : py::str(blankScreen());
    if (rgb) {
        // Before the first reset: the blank screen, all terminal background (black).
        py::array_t<std::uint8_t> pixels({py::ssize_t{columnsRows.second} * pixelCellHeight,
                                          py::ssize_t{columnsRows.first} * pixelCellWidth, py::ssize_t{3}});
        if (screen) {
            drawPixels(screen->terminal(), pixels.mutable_data());
        } else {
            std::fill_n(pixels.mutable_data(), pixels.size(), std::uint8_t{0});
        }
        return pixels;
    }
    return py::none();
}

void Frames::close() {
    view.reset();
    screen.reset();
}

std::string Frames::blankScreen() const {
    std::string row(static_cast<std::size_t>(columnsRows.first), ' ');
    row += '\n';
    std::string all;
    for (int i = 0; i < columnsRows.second; ++i) all += row;
    return all;
}

}  // namespace roadsim::python
