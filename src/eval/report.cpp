#include "eval/report.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "eval/text.hpp"

namespace roadsim {

namespace {

using Json = nlohmann::ordered_json;

Json point(Vector2 v) { return Json{{"x", v.x}, {"y", v.y}}; }

std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// What the table says about why a run ended.
std::string why(const Evaluation& e) {
    switch (e.outcome.kind) {
        case OutcomeKind::Crashed: {
            std::string text = joined(e.outcome.cause.reasons(), "+");
            if (!e.outcome.cause.vehicles.empty()) {
                text += " (" + joined(e.outcome.cause.vehicles, ", ") + ")";
            }
            return text;
        }
        case OutcomeKind::Error:
            return e.outcome.message;
        default:
            return "";
    }
}

}  // namespace

std::string jsonLine(const Evaluation& e) {
    Json line;
    line["scenario"] = e.scenario;
    line["outcome"] = outcomeName(e.outcome.kind);
    line["ticks"] = e.outcome.ticks;
    if (e.outcome.kind == OutcomeKind::Crashed) {
        line["reason"] = e.outcome.cause.reasons();
        line["vehicles"] = e.outcome.cause.vehicles;
    }
    if (e.outcome.kind == OutcomeKind::Error) {
        line["message"] = e.outcome.message;
    } else {
        line["driver"] = e.mode == RunMode::Manual ? "keys" : "auto";
        line["location"] = point(e.location);
        line["speed"] = e.speed;
        line["heading"] = point(e.heading);
        line["destination_distance"] = e.destinationDistance;
        line["nearest_vehicle"] = e.nearestVehicle ? Json(*e.nearestVehicle) : Json(nullptr);
        line["path_length"] = e.pathLength;
    }
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string table(std::span<const Evaluation> evaluations) {
    using Row = std::array<std::string, 8>;
    std::vector<Row> rows;
    rows.push_back({"scenario", "outcome", "ticks", "why", "to destination", "nearest vehicle",
                    "path", "x, y"});
    std::size_t arrived = 0, crashed = 0, timedOut = 0, unreadable = 0;
    for (const Evaluation& e : evaluations) {
        Row row{printable(e.scenario), outcomeName(e.outcome.kind), std::to_string(e.outcome.ticks),
                printable(why(e))};
        if (e.outcome.kind != OutcomeKind::Error) {
            row[4] = fixed(e.destinationDistance, 2);
            row[5] = e.nearestVehicle ? fixed(*e.nearestVehicle, 2) : "-";
            row[6] = fixed(e.pathLength, 2);
            row[7] = fixed(e.location.x, 2) + ", " + fixed(e.location.y, 2);
        }
        rows.push_back(std::move(row));
        switch (e.outcome.kind) {
            case OutcomeKind::Arrived:
                ++arrived;
                break;
            case OutcomeKind::Crashed:
                ++crashed;
                break;
            case OutcomeKind::TimeLimit:
                ++timedOut;
                break;
            case OutcomeKind::Error:
                ++unreadable;
                break;
        }
    }
    std::array<std::size_t, 8> width{};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    // Numbers line up on the right, words on the left.
    constexpr std::array<bool, 8> right{false, false, true, false, true, true, true, false};
    std::string out;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(width[i] - row[i].size(), ' ');
            line += right[i] ? pad + row[i] : row[i] + pad;
            if (i + 1 < row.size()) line += "  ";
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    out += std::to_string(evaluations.size()) +
           (evaluations.size() == 1 ? " scenario: " : " scenarios: ") + std::to_string(arrived) +
           " arrived, " + std::to_string(crashed) + " crashed, " + std::to_string(timedOut) +
           " timed out, " + std::to_string(unreadable) + " unreadable\n";
    return out;
}

}  // namespace roadsim
