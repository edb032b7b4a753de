#include "eval/report.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "scenario/printable.hpp"

namespace roadsim {

namespace {

using Json = nlohmann::ordered_json;

Json point(Vector2 v) { return Json{{"x", v.x}, {"y", v.y}}; }

// The length of the UTF-8 sequence at `at` (shortest form, no surrogates, at most U+10FFFF), or 0
// when the byte there starts none.
std::size_t sequenceAt(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    const unsigned char second = byte(at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

// A path that is not UTF-8 (a file name is bytes) cannot be a JSON string as it is: each byte
// that is not part of a character shows as \xNN, so that two such paths stay apart, and the
// path's bytes follow in hexadecimal, so that it can be opened again. None for a UTF-8 path.
void putPath(Json& line, const char* field, const std::string& path) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown, bytes;
    bool utf8 = true;
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t length = sequenceAt(path, i);
        if (length == 0) {
            const auto b = static_cast<unsigned char>(path[i]);
            shown += "\\x";
            shown += hex[b >> 4];
            shown += hex[b & 15];
            utf8 = false;
            ++i;
        } else {
            shown.append(path, i, length);
            i += length;
        }
    }
    line[field] = shown;
    if (utf8) return;
    for (const char ch : path) {
        const auto b = static_cast<unsigned char>(ch);
        bytes += hex[b >> 4];
        bytes += hex[b & 15];
    }
    line[std::string(field) + "_bytes"] = bytes;
}

std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// Columns a text takes on a terminal: one for each character of UTF-8, not each byte.
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// The byte where the character that starts column `column` begins (the end when there is none).
std::size_t byteOfColumn(const std::string& text, std::size_t column) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == column) return i;
    }
    return text.size();
}

// `text` in at most `width` columns: its start, and `mark` where the rest was cut.
std::string keepStart(const std::string& text, std::size_t width, const std::string& mark = "...") {
    if (columns(text) <= width) return text;
    if (width <= mark.size()) return mark.substr(0, width);
    return text.substr(0, byteOfColumn(text, width - mark.size())) + mark;
}

// `text` in at most `width` columns: "..." and its end.
std::string keepEnd(const std::string& text, std::size_t width) {
    const std::size_t have = columns(text);
    if (have <= width) return text;
    if (width <= 3) return std::string(width, '.');
    return "..." + text.substr(byteOfColumn(text, have - (width - 3)));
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
        case OutcomeKind::TimeLimit:
            // Standing still outside the destination's reach is the usual reason a run that
            // looks done never counts as arrived.
            if (e.speed == 0) {
                return "stood still " + fixed(e.destinationDistance, 2) +
                       " from the destination; arrival needs " + fixed(e.arrivalDistance, 2);
            }
            return "";
        case OutcomeKind::Arrived:
            break;
    }
    return "";
}

}  // namespace

std::string jsonLine(const Evaluation& e) {
    Json line;
    putPath(line, "scenario", e.scenario);
    if (e.cars > 1) line["car"] = e.car;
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
    if (e.outcome.kind == OutcomeKind::TimeLimit) line["arrival_distance"] = e.arrivalDistance;
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string table(std::span<const Evaluation> evaluations, std::size_t width) {
    enum Column { Scenario, Result, Ticks, Why, ToDestination, Nearest, Path, Where, Count };
    using Row = std::array<std::string, Count>;
    std::vector<Row> rows;
    rows.push_back({"scenario", "outcome", "ticks", "why", "to destination", "nearest vehicle",
                    "path", "x, y"});
    std::size_t arrived = 0, crashed = 0, timedOut = 0, unreadable = 0;
    for (const Evaluation& e : evaluations) {
        Row row{printable(e.scenario), outcomeName(e.outcome.kind), std::to_string(e.outcome.ticks),
                printable(why(e))};
        if (e.outcome.kind != OutcomeKind::Error) {
            row[ToDestination] = fixed(e.destinationDistance, 2);
            row[Nearest] = e.nearestVehicle ? fixed(*e.nearestVehicle, 2) : "-";
            row[Path] = fixed(e.pathLength, 2);
            row[Where] = fixed(e.location.x, 2) + ", " + fixed(e.location.y, 2);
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
    std::array<std::size_t, Count> widths{};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < Count; ++i) widths[i] = std::max(widths[i], columns(row[i]));
    }
    const std::array<std::size_t, Count> full = widths;
    std::array<bool, Count> shown;
    shown.fill(true);
    if (width > 0) {
        const auto over = [&] {
            std::size_t used = 0, count = 0;
            for (std::size_t i = 0; i < Count; ++i) {
                if (shown[i]) used += widths[i], ++count;
            }
            used += 2 * (count - 1);
            return used > width ? used - width : 0;
        };
        const auto narrow = [&](Column column, std::size_t least) {
            const std::size_t excess = over();
            if (widths[column] > least) widths[column] -= std::min(excess, widths[column] - least);
        };
        // The end position goes first, then long reasons and paths give way, then the other
        // figures, last first, then the words again, down to what still tells rows apart.
        if (over() > 0) shown[Where] = false;
        narrow(Why, 20);
        narrow(Scenario, 20);
        for (const Column column : {Path, Nearest, ToDestination}) {
            if (over() > 0) shown[column] = false;
        }
        narrow(Why, 8);
        narrow(Scenario, 12);
        // Room that a dropped column left goes back to the words, the reason first.
        const auto widen = [&](Column column) {
            std::size_t used = 0;
            for (std::size_t i = 0; i < Count; ++i) {
                if (shown[i]) used += widths[i] + 2;
            }
            const std::size_t room = width + 2 > used ? width + 2 - used : 0;
            widths[column] += std::min(room, full[column] - widths[column]);
        };
        widen(Why);
        widen(Scenario);
    }
    // Numbers line up on the right, words on the left.
    constexpr std::array<bool, Count> right{false, false, true, false, true, true, true, false};
    std::string out;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < Count; ++i) {
            if (!shown[i]) continue;
            // A path keeps its end, where scenarios differ; a reason keeps its start.
            const std::string cell = i == Scenario ? keepEnd(row[i], widths[i]) : keepStart(row[i], widths[i]);
            const std::string pad(widths[i] - columns(cell), ' ');
            if (!line.empty()) line += "  ";
            line += right[i] ? pad + cell : cell + pad;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        // A terminal too narrow even for the least: the line is cut, never wrapped.
        if (width > 0) line = keepStart(line, width, "");
        out += line + "\n";
    }
    out += std::to_string(evaluations.size()) +
           (evaluations.size() == 1 ? " scenario: " : " scenarios: ") + std::to_string(arrived) +
           " arrived, " + std::to_string(crashed) + " crashed, " + std::to_string(timedOut) +
           " timed out, " + std::to_string(unreadable) + " unreadable\n";
    return out;
}

}  // namespace roadsim
