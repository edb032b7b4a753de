#include "eval/lint.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "engine/telemetry.hpp"
#include "eval/evaluation.hpp"
#include "eval/outcome.hpp"
#include "eval/text.hpp"
#include "scenario/loader.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"

namespace roadsim {

namespace {

// A point is drawn at column round(x + 1) and row round(y + 1); on an 80 x 24 terminal those
// must stay below 80 and 24.
constexpr double fitX = 78.5;
constexpr double fitY = 22.5;
constexpr double hidden = -0.5;

struct Token {
    ScenarioField field;
    std::streamoff begin;
    std::streamoff end;
};

class Checker {
public:
    explicit Checker(std::string text) : text(std::move(text)) {}

    LoaderObserver observer() {
        LoaderObserver o;
        o.token = [this](const ScenarioField& field, std::streamoff begin, std::streamoff end) {
            tokens.push_back({field, begin, end});
        };
        o.clamped = [this](const ScenarioField& field, double, double kept) {
            // The value as written says more than its double ("1e9", "-0.5").
            const Token* token = find(field.section, field.record, field.name);
            add(token, record(field.section, field.record) + " " + field.name + " " +
                           (token ? tokenText(*token) : std::string("?")) + " clamped to " +
                           shortest(kept));
        };
        return o;
    }

    void unreadable(const std::string& message) {
        // The first token whose read failed; otherwise the reader refused the last one read.
        auto failed = std::find_if(tokens.begin(), tokens.end(),
                                   [](const Token& t) { return t.end == -1; });
        const Token* token = failed != tokens.end() ? &*failed : tokens.empty() ? nullptr : &tokens.back();
        std::string why = message;
        if (token != nullptr && token->end != -1 && std::string(token->field.name) == "count") {
            const std::string count = tokenText(*token);
            why += ": " + count +
                   (count.starts_with('-') ? " is negative" : " is over the limit of " +
                                                                  std::to_string(Loader::maxRecordCount));
        }
        add(token, why);
    }

    void check(const Processor& world) {
        const Road& road = Telemetry::road(world);
        const std::vector<Lane>& lanes = road.getLanes();
        const Car& car = Telemetry::car(world);

        const std::vector<TrafficSign> signs = road.getTrafficSigns();
        for (std::size_t i = 0; i < signs.size(); ++i) {
            const std::uint64_t n = i + 1;
            const TrafficSign& sign = signs[i];
            if (sign.getIndex() >= lanes.size()) {
                add(find(ScenarioSection::TrafficSigns, n, "lane"),
                    "traffic sign #" + std::to_string(n) + " stands on lane " +
                        std::to_string(sign.getIndex()) + " of a road with " +
                        std::to_string(lanes.size()) + (lanes.size() == 1 ? " lane" : " lanes") +
                        " (numbered from 0)");
                continue;
            }
            const Lane& lane = lanes[sign.getIndex()];
            fits({lane.getLocation().x + sign.getLocation(),
                  lane.getLocation().y + lane.getDirection().y / 2.0},
                 find(ScenarioSection::TrafficSigns, n, "offset"), "traffic sign #" + std::to_string(n));
        }
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            const Lane& lane = lanes[i];
            const Vector2 far{lane.getLocation().x + lane.getDirection().x,
                              lane.getLocation().y + lane.getDirection().y};
            fits(far, find(ScenarioSection::Lanes, i + 1, "length"),
                 "lane #" + std::to_string(i + 1) + "'s far corner");
        }

        const std::vector<Vehicle>& vehicles = Telemetry::vehicles(world);
        for (std::size_t i = 0; i < vehicles.size(); ++i) {
            const Vehicle& v = vehicles[i];
            const Vector2 heading = Telemetry::heading(v);
            if (heading.x == 0 && heading.y == 0) {
                add(find(ScenarioSection::Vehicles, i + 1, "heading x"),
                    "vehicle " + printable(Telemetry::id(v)) +
                        " has a heading of length zero: it stands still");
            }
            fits(v.getLocation(), find(ScenarioSection::Vehicles, i + 1, "x"),
                 "vehicle " + printable(Telemetry::id(v)));
        }

        const CrashCause start = crashCause(world);
        if (start.offRoad) {
            add(find(ScenarioSection::Car, 1, "x"), "the car starts off every lane");
        }
        for (std::size_t i = 0; i < vehicles.size(); ++i) {
            if (world.touches(vehicles[i])) {
                add(find(ScenarioSection::Vehicles, i + 1, "id"),
                    "the car starts touching vehicle " + printable(Telemetry::id(vehicles[i])));
            }
        }
        fits(car.getLocation(), find(ScenarioSection::Car, 1, "x"), "the car");

        // The engine's own lane test, asked of a car standing on the destination's point.
        const Destination destination = car.getDestination();
        const Processor probe(road, Car(destination.point, {0, 0}, destination, Telemetry::parameters(car)),
                              {}, 0);
        if (!probe.isOnRoad()) {
            add(find(ScenarioSection::Car, 1, "destination x"), "the destination lies off every lane");
        }
        fits(destination.point, find(ScenarioSection::Car, 1, "destination x"), "the destination");

        // Anything after the last token read is never read.
        const std::size_t after = tokens.empty() ? 0 : static_cast<std::size_t>(tokens.back().end);
        const auto rest = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(after), text.end(),
                                       [](char ch) { return !std::isspace(static_cast<unsigned char>(ch)); });
        if (rest != text.end()) {
            add(static_cast<std::streamoff>(rest - text.begin()),
                "tokens after the last vehicle are never read (a count too small?)");
        }
    }

    std::vector<Finding> findings() {
        std::stable_sort(placed.begin(), placed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Finding> out;
        for (auto& [offset, message] : placed) {
            const auto [line, column] = position(offset);
            out.push_back({line, column, std::move(message)});
        }
        return out;
    }

private:
    const Token* find(ScenarioSection section, std::uint64_t record, const char* name) const {
        for (const Token& t : tokens) {
            if (t.field.section == section && t.field.record == record &&
                std::string_view(t.field.name) == name) {
                return &t;
            }
        }
        return nullptr;
    }

    std::string record(ScenarioSection section, std::uint64_t n) const {
        switch (section) {
            case ScenarioSection::Lanes:
                return "lane #" + std::to_string(n);
            case ScenarioSection::TrafficSigns:
                return "traffic sign #" + std::to_string(n);
            case ScenarioSection::Car:
                return "car";
            case ScenarioSection::Vehicles: {
                const Token* id = find(section, n, "id");
                return "vehicle " + (id ? printable(tokenText(*id)) : std::to_string(n));
            }
            case ScenarioSection::TimeLimit:
                break;
        }
        return "time limit";
    }

    std::string tokenText(const Token& t) const {
        if (t.begin < 0 || t.end < t.begin) return "";
        return text.substr(static_cast<std::size_t>(t.begin), static_cast<std::size_t>(t.end - t.begin));
    }

    void fits(Vector2 p, const Token* token, const std::string& what) {
        if (p.x >= fitX || p.y >= fitY || p.x < hidden || p.y < hidden) {
            add(token, what + " at (" + shortest(p.x) + ", " + shortest(p.y) +
                           ") falls outside an 80 x 24 terminal");
        }
    }

    void add(const Token* token, std::string message) {
        add(token != nullptr ? token->begin : std::streamoff(text.size()), std::move(message));
    }
    void add(std::streamoff offset, std::string message) {
        placed.emplace_back(offset < 0 ? std::streamoff(text.size()) : offset, std::move(message));
    }

    std::pair<std::size_t, std::size_t> position(std::streamoff offset) const {
        const auto end = text.begin() + std::min<std::streamoff>(offset, std::streamoff(text.size()));
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
        const auto lineStart = std::find(std::make_reverse_iterator(end), text.rend(), '\n').base();
        return {line, static_cast<std::size_t>(end - lineStart) + 1};
    }

    std::string text;
    std::vector<Token> tokens;
    std::vector<std::pair<std::streamoff, std::string>> placed;
};

}  // namespace

LintReport lint(const std::string& path) {
    LintReport report;
    report.file = scenarioFiles(path).input;
    std::ostringstream content;
    if (std::ifstream in{report.file, std::ios::binary}) content << in.rdbuf();
    Checker checker(content.str());
    const LoaderObserver observer = checker.observer();
    std::optional<Processor> world;
    try {
        world.emplace(Loader(report.file, &observer).load());
    } catch (const std::runtime_error& error) {
        checker.unreadable(error.what());
        report.unreadable = true;
    }
    if (world) checker.check(*world);
    report.findings = checker.findings();
    return report;
}

std::string formatFinding(const std::string& file, const Finding& finding) {
    return file + ":" + std::to_string(finding.line) + ":" + std::to_string(finding.column) + ": " +
           finding.message;
}

}  // namespace roadsim
