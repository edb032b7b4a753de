/*
 * Records a run while it happens and draws it as one SVG document when it ends. The three
 * callbacks that picture() returns share one Recording: start fills in the scene and the starting
 * places, tick appends the car's position, and end sets the final places and calls write(). Start
 * has to run first, because end writes into entries that start created. write() measures the
 * scene, builds a Canvas that turns world coordinates into pixels, and then emits the elements
 * from back to front.
 */
#include "eval/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/telemetry.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"

namespace roadsim {

namespace {

// Pixels per world unit lie between these; the picture is about `targetPixels` across.
constexpr double minScale = 2;
constexpr double maxScale = 14;
constexpr double targetPixels = 1000;
constexpr double margin = 3;  // world units around the scene
// Shade indices run from 0 to speedShades - 1. Both shade() and the rounding in write() divide by
// speedShades - 1, so this must stay at 2 or more.
constexpr int speedShades = 10;

// What the callbacks gather for write(). The car's own data has fields of its own; the further
// cars are in others and otherDestinations, which are filled together and share an index.
struct Recording {
    Road road{{}, {}};
    Destination destination;
    double carSize = 1;
    Vector2 carStart{0, 0};
    // Where the car stood after each move.
    std::vector<Vector2> path;
    // A start and an end only: write() joins them with a straight line for vehicles, whatever
    // happened in between. The size is used as a diameter.
    struct Path {
        std::string id;
        Vector2 from;
        Vector2 to;
        double size;
    };
    std::vector<Path> vehicles;
    // The other driven cars of a several-car scenario: where each started and stood at the end,
    // and its destination.
    std::vector<Path> others;
    std::vector<Destination> otherDestinations;
};

// Two decimals are fine enough for pixels and keep the document small. snprintf cuts a number too
// long for the buffer instead of writing past it.
std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Text for XML: markup characters as entities; bytes outside printable ASCII as \xNN, since
// an id may hold any byte and XML forbids most control characters outright.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        // Plain char may be signed, which would make bytes from 0x80 up negative; the unsigned
        // copy gives the range test and %02X the value 0 to 255.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                if (byte < 0x20 || byte >= 0x7f) {
                    // Room for the backslash, the x, two hex digits and the closing null.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// Blue when slow to red at the run's top speed.
std::string shade(int index) {
    // Index 0 gives hue 240 (blue) and the last index gives 0 (red); with ten shades, index 3
    // gives 240 * (1 - 3/9) = 160.
    const double hue = 240.0 * (1.0 - static_cast<double>(index) / (speedShades - 1));
    return "hsl(" + num(hue) + ",85%,45%)";
}

// Gives the outcome's name and tick count and, for a crash, the reasons joined with " + " and the
// vehicle ids in brackets. The text is raw, so write() passes it through escaped().
std::string outcomeText(const Evaluation& e) {
    std::string text = std::string(outcomeName(e.outcome.kind)) + " after " +
                       std::to_string(e.outcome.ticks) + " ticks";
    if (e.outcome.kind == OutcomeKind::Crashed) {
        std::string why;
        for (const std::string& reason : e.outcome.cause.reasons()) {
            why += (why.empty() ? "" : " + ") + reason;
        }
        text += ": " + why;
        if (!e.outcome.cause.vehicles.empty()) {
            std::string ids;
            for (const std::string& id : e.outcome.cause.vehicles) ids += (ids.empty() ? "" : ", ") + id;
            text += " (" + ids + ")";
        }
    }
    return text;
}

// Maps world coordinates to pixels with one scale for both axes, so circles stay round. The bounds
// passed in become the left and top edges of the scene.
class Canvas {
public:
    Canvas(double minX, double minY, double maxX, double maxY) : minX(minX), minY(minY) {
        // The floor of 1 keeps the division below defined when the extent is empty.
        const double span = std::max({maxX - minX, maxY - minY, 1.0});
        // A span of 100 units gives 10 pixels a unit. A span of 20 would give 50 and is held to
        // 14, so the picture is 280 pixels across; a span of 1000 would give 1 and is raised to 2,
        // for 2000 pixels.
        scale = std::clamp(targetPixels / span, minScale, maxScale);
        width = (maxX - minX) * scale;
        height = (maxY - minY) * scale;
    }
    std::string x(double world) const { return num((world - minX) * scale); }
    // Shifted down by the header, which x() has no need of. Use length() for sizes, since it adds
    // neither the origin nor the header.
    std::string y(double world) const { return num((world - minY) * scale + header); }
    std::string length(double world) const { return num(world * scale); }
    std::string at(Vector2 p) const { return x(p.x) + "," + y(p.y); }

    double minX, minY, scale, width, height;
    static constexpr double header = 24;  // pixels above the scene for the outcome
};

// SVG paints in document order, so the car and its end marker, written after the road and the
// vehicles, lie on top of them.
void write(std::ostream& out, const Recording& r, const Evaluation& e) {
    // The scene's extent: lanes, destination, both paths, with a margin.
    double minX = r.carStart.x, maxX = r.carStart.x, minY = r.carStart.y, maxY = r.carStart.y;
    // Widens the extent to hold a point. Points with an infinite or NaN coordinate are passed
    // over, since a single one would ruin the scale for the whole picture.
    const auto take = [&](Vector2 p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    };
    for (const Lane& lane : r.road.getLanes()) {
        // Two opposite corners are enough to bound a rectangle, whichever of them is the lower.
        take(lane.getLocation());
        take(lane.farCorner());
    }
    take(r.destination.point);
    for (const Vector2& p : r.path) take(p);
    for (const Recording::Path& v : r.vehicles) {
        take(v.from);
        take(v.to);
    }
    const Canvas c(minX - margin, minY - margin, maxX + margin, maxY + margin);

    // The 20 pixels added to the height are the strip for the legend, which starts 4 pixels below
    // the scene.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(c.width) << "\" height=\""
        << num(c.height + Canvas::header + 20) << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << escaped(e.scenario) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

    out << "<g id=\"road\">\n";
    for (const Lane& lane : r.road.getLanes()) {
        out << "<rect class=\"lane\" x=\"" << c.x(lane.getLocation().x) << "\" y=\""
            << c.y(lane.getLocation().y) << "\" width=\"" << c.length(lane.getDirection().x)
            << "\" height=\"" << c.length(lane.getDirection().y)
            << "\" fill=\"#e4e4e4\" stroke=\"#777\" stroke-width=\"1\"/>\n";
    }
    const std::vector<Lane>& lanes = r.road.getLanes();
    for (const TrafficSign& sign : r.road.getTrafficSigns()) {
        // A sign on a lane that does not exist is not shown, as on the terminal.
        if (sign.getIndex() >= lanes.size()) continue;
        const Vector2 at = sign.placeOn(lanes[sign.getIndex()]);
        out << "<text class=\"sign\" x=\"" << c.x(at.x) << "\" y=\"" << c.y(at.y)
            << "\" fill=\"#c00\" font-weight=\"bold\" text-anchor=\"middle\" "
               "dominant-baseline=\"central\">"
            << sign.letter() << "</text>\n";
    }
    out << "<circle class=\"destination\" cx=\"" << c.x(r.destination.point.x) << "\" cy=\""
        << c.y(r.destination.point.y) << "\" r=\"" << c.length(r.destination.size / 2)
        << "\" fill=\"none\" stroke=\"#090\" stroke-width=\"2\"/>\n";
    out << "</g>\n";

    out << "<g id=\"vehicles\">\n";
    for (const Recording::Path& v : r.vehicles) {
        const std::string id = escaped(v.id);
        out << "<line class=\"vehicle-path\" x1=\"" << c.x(v.from.x) << "\" y1=\"" << c.y(v.from.y)
            << "\" x2=\"" << c.x(v.to.x) << "\" y2=\"" << c.y(v.to.y)
            << "\" stroke=\"#a0a\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"><title>" << id
            << "</title></line>\n";
        out << "<circle class=\"vehicle-start\" cx=\"" << c.x(v.from.x) << "\" cy=\""
            << c.y(v.from.y) << "\" r=\"" << c.length(v.size / 2)
            << "\" fill=\"none\" stroke=\"#a0a\"><title>" << id << " at the start</title></circle>\n";
        out << "<circle class=\"vehicle-end\" cx=\"" << c.x(v.to.x) << "\" cy=\"" << c.y(v.to.y)
            << "\" r=\"" << c.length(v.size / 2) << "\" fill=\"#a0a\" fill-opacity=\"0.5\"><title>"
            << id << " at the end</title></circle>\n";
    }
    out << "</g>\n";

    // A run with a single car gets no such group at all.
    if (!r.others.empty()) {
        out << "<g id=\"other-cars\">\n";
        for (std::size_t i = 0; i < r.others.size(); ++i) {
            const Recording::Path& v = r.others[i];
            const Vector2 goal = r.otherDestinations[i].point;
            out << "<circle class=\"other-car-destination\" cx=\"" << c.x(goal.x) << "\" cy=\"" << c.y(goal.y)
                << "\" r=\"" << c.length(r.otherDestinations[i].size / 2)
                << "\" fill=\"none\" stroke=\"#0aa\" stroke-dasharray=\"3 2\"><title>" << v.id
                << "'s destination</title></circle>\n";
            out << "<circle class=\"other-car-start\" cx=\"" << c.x(v.from.x) << "\" cy=\"" << c.y(v.from.y)
                << "\" r=\"" << c.length(v.size / 2) << "\" fill=\"none\" stroke=\"#0aa\" stroke-width=\"2\"><title>"
                << v.id << " at the start</title></circle>\n";
            out << "<circle class=\"other-car-end\" cx=\"" << c.x(v.to.x) << "\" cy=\"" << c.y(v.to.y)
                << "\" r=\"" << c.length(v.size / 2) << "\" fill=\"#0aa\" fill-opacity=\"0.6\"><title>" << v.id
                << " at the end</title></circle>\n";
        }
        out << "</g>\n";
    }

    // The car's path, one polyline per run of moves of the same shade. The shade is the
    // distance covered in the tick: the speed times the heading's length.
    std::vector<double> steps;
    // steps[i] is the length of the move that ended at path[i], so both vectors have the same
    // size. A first move from (0, 0) to (3, 4) gives 5.
    Vector2 from = r.carStart;
    for (const Vector2& to : r.path) {
        steps.push_back(std::hypot(to.x - from.x, to.y - from.y));
        from = to;
    }
    double top = 0;
    for (const double step : steps) top = std::max(top, step);
    const auto shadeOf = [&](double step) {
        // A car that never moved has a top of 0; returning the slowest shade avoids dividing by
        // it.
        if (!(top > 0)) return 0;
        // Adding 0.5 before the cast rounds to the nearest shade: with a top of 4, a step of 2
        // gives 2/4 * 9 + 0.5 = 5, and a step of 1 gives 2.75, cut to 2.
        return std::clamp(static_cast<int>(step / top * (speedShades - 1) + 0.5), 0, speedShades - 1);
    };
    out << "<g id=\"car\">\n";
    from = r.carStart;
    // The index advances in the inner loop, whose first test holds because s was taken from the
    // same step; without that the outer loop would not end. Each polyline starts at the point
    // where the last one stopped, so the path has no gaps. Shades 0, 0, 3 give one line through
    // the start and two points, then another from the second point to the third.
    for (std::size_t i = 0; i < r.path.size();) {
        const int s = shadeOf(steps[i]);
        out << "<polyline class=\"car-path\" fill=\"none\" stroke-width=\"2.5\" "
               "stroke-linecap=\"round\" stroke=\""
            << shade(s) << "\" points=\"" << c.at(from);
        for (; i < r.path.size() && shadeOf(steps[i]) == s; ++i) {
            out << ' ' << c.at(r.path[i]);
            from = r.path[i];
        }
        out << "\"/>\n";
    }
    out << "<circle class=\"car-start\" cx=\"" << c.x(r.carStart.x) << "\" cy=\""
        << c.y(r.carStart.y) << "\" r=\"" << c.length(r.carSize / 2)
        << "\" fill=\"none\" stroke=\"#d90\" stroke-width=\"2\"><title>car at the start</title></circle>\n";
    // The end mark and the cross use the evaluation's location, not the last point of the path, so
    // they are drawn even when no move was recorded.
    out << "<circle class=\"car-end\" cx=\"" << c.x(e.location.x) << "\" cy=\"" << c.y(e.location.y)
        << "\" r=\"" << c.length(r.carSize / 2)
        << "\" fill=\"#d90\" fill-opacity=\"0.6\"><title>car at the end</title></circle>\n";
    // A cross where the run ended, red for a crash, green for an arrival, grey for the time.
    const char* colour = e.outcome.kind == OutcomeKind::Crashed   ? "#d00"
                         : e.outcome.kind == OutcomeKind::Arrived ? "#080"
                                                                  : "#555";
    // The arm is in world units but never shorter than 8 pixels, so the cross stays visible in a
    // large scene: at scale 2 that is 4 units. At scale 14 a car of size 1 is the larger and gives
    // 14 pixels.
    const double arm = std::max(r.carSize, 8.0 / c.scale);
    out << "<path class=\"end-marker\" d=\"M" << c.at({e.location.x - arm, e.location.y - arm})
        << " L" << c.at({e.location.x + arm, e.location.y + arm}) << " M"
        << c.at({e.location.x - arm, e.location.y + arm}) << " L"
        << c.at({e.location.x + arm, e.location.y - arm}) << "\" stroke=\"" << colour
        << "\" stroke-width=\"3\"/>\n";
    out << "</g>\n";

    out << "<text class=\"outcome\" x=\"6\" y=\"16\" font-size=\"14\" fill=\"" << colour << "\">"
        << escaped(outcomeText(e)) << "</text>\n";
    out << "<g class=\"legend\" transform=\"translate(6," << num(c.height + Canvas::header + 4)
        << ")\">\n<text x=\"0\" y=\"11\">speed 0</text>\n";
    // The swatches are 12 pixels wide from x = 50, so ten of them end at 170; the label with the
    // top speed follows at 176.
    for (int i = 0; i < speedShades; ++i) {
        out << "<rect x=\"" << 50 + i * 12 << "\" y=\"2\" width=\"12\" height=\"10\" fill=\""
            << shade(i) << "\"/>\n";
    }
    out << "<text x=\"" << 56 + speedShades * 12 << "\" y=\"11\">" << num(top)
        << " cells a tick</text>\n</g>\n</svg>\n";
}

}  // namespace

RunObserver picture(std::ostream& out) {
    // The callbacks outlive this function, so they hold the recording by shared pointer; it is
    // freed with the last of them. The stream is held by reference.
    auto recording = std::make_shared<Recording>();
    RunObserver observer;
    observer.start = [recording](const Processor& world) {
        const Car& car = Telemetry::car(world);
        recording->road = Telemetry::road(world);
        recording->destination = car.getDestination();
        recording->carSize = Telemetry::parameters(car).size;
        recording->carStart = car.getLocation();
        for (const Vehicle& v : Telemetry::vehicles(world)) {
            // Start and end are set alike here; the end callback replaces the second with the
            // final location.
            recording->vehicles.push_back(
                {Telemetry::id(v), v.getLocation(), v.getLocation(), Telemetry::size(v)});
        }
        // Counting starts at 1, so car i is kept at others[i - 1]; the end callback relies on the
        // same shift.
        for (std::size_t i = 1; i < world.carCount(); ++i) {
            const Vehicle seen = world.asVehicle(i);
            recording->others.push_back({Telemetry::id(seen), seen.getLocation(), seen.getLocation(),
                                         Telemetry::size(seen)});
            recording->otherDestinations.push_back(world.carAt(i).getDestination());
        }
    };
    observer.tick = [recording](const State& state, const Processor&) {
        // The car stands where the previous tick's move left it.
        if (state.getTick() > 0) {
            // At tick 0 no move has been made and carStart already holds the place, so path[0] is
            // where the first move ended.
            recording->path.push_back(state.getCar().getLocation());
        }
    };
    observer.end = [recording, &out](const Processor& world, const Evaluation& evaluation) {
        const Car& car = Telemetry::car(world);
        // A tick records the move before it, so when the time runs out the last move has no later
        // tick to record it and is added here. With 0 ticks there was no move to add.
        if (evaluation.outcome.kind == OutcomeKind::TimeLimit && evaluation.outcome.ticks > 0) {
            recording->path.push_back(car.getLocation());
        }
        const std::vector<Vehicle>& vehicles = Telemetry::vehicles(world);
        for (std::size_t i = 0; i < vehicles.size(); ++i) {
            // Matched by position, which needs the vehicles to keep the number and order they had
            // at the start.
            recording->vehicles[i].to = vehicles[i].getLocation();
        }
        for (std::size_t i = 1; i < world.carCount(); ++i) {
            recording->others[i - 1].to = world.carAt(i).getLocation();
        }
        write(out, *recording, evaluation);
    };
    return observer;
}

}  // namespace roadsim
