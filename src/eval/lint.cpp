/*
 * Checks a scenario file for what the reader refuses, misreads or ignores, and for a world that
 * starts badly or does not fit the screen. lint() loads the text with a Checker listening, which
 * records where each field was read. The checks then look at those tokens, the raw text and, if
 * loading succeeded, the built world. Each problem is placed at a byte offset; findings() sorts
 * them, merges repeats and turns offsets into lines and columns.
 */
#include "eval/lint.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "drive/outcome.hpp"
#include "engine/telemetry.hpp"
#include "eval/byte_order_mark.hpp"
#include "drive/scenario_files.hpp"
#include "eval/evaluation.hpp"
#include "render/scene_cells.hpp"
#include "scenario/loader.hpp"
#include "scenario/printable.hpp"
#include "scenario/writer.hpp"
#include "eval/stop_request.hpp"
#include "world/lane.hpp"
#include "world/road.hpp"
#include "world/traffic_sign.hpp"

namespace roadsim {

namespace {

// A point is drawn at column round(x + 1) and row round(y + 1), counted from 0; on a terminal of
// C x R those must stay below C and R.
constexpr double hidden = -0.5;

// The fields the reader takes as whole numbers.
bool wholeNumber(const ScenarioField& field) {
    const std::string_view name = field.name;
    return field.section == ScenarioSection::TimeLimit || name == "count" ||
           (field.section == ScenarioSection::TrafficSigns && (name == "lane" || name == "kind"));
}

// What a whole-number field is called in a sentence.
std::string fieldName(const ScenarioField& field, const std::string& record) {
    // The time limit and the counts belong to no record, so `record` serves only a sign's fields,
    // as in "traffic sign #2's lane".
    if (field.section == ScenarioSection::TimeLimit) return "the time limit";
    if (std::string_view(field.name) == "count") {
        switch (field.section) {
            case ScenarioSection::Lanes:
                return "the lane count";
            case ScenarioSection::TrafficSigns:
                return "the traffic sign count";
            case ScenarioSection::Car:
                return "the car count";
            default:
                return "the vehicle count";
        }
    }
    return record + "'s " + field.name;
}

// One field as the reader met it: byte offsets into the text, with `end` just past the last byte,
// or -1 where the read failed.
struct Token {
    ScenarioField field;
    std::streamoff begin;
    std::streamoff end;
};

// Gathers tokens while the loader runs and problems from the checks after it. The loader must have
// finished before the checks that walk the tokens, and findings() comes last.
class Checker {
public:
    Checker(std::string text, std::optional<ScreenSize> screen) : text(std::move(text)), screen(screen) {}

    // The callbacks hold `this`, so the checker must stay where it is until the load is over.
    LoaderObserver observer() {
        LoaderObserver o;
        o.token = [this](const ScenarioField& field, std::streamoff begin, std::streamoff end) {
            tokens.push_back({field, begin, end});
        };
        o.clamped = [this](const ScenarioField& field, double, double kept) {
            // The value as written says more than its double ("1e9", "-0.5").
            const Token* token = find(field.section, field.record, field.name);
            // The kind joins section and field name, so the same field clamped in many records
            // becomes one finding with a count.
            add(token,
                record(field.section, field.record) + " " + field.name + " " +
                    (token ? tokenText(*token) : std::string("?")) + " clamped to " + shortest(kept),
                "clamped " + std::to_string(static_cast<int>(field.section)) + " " + field.name);
        };
        return o;
    }

    // A whole number written with a fraction ("300.5") is read up to the point, and the rest is
    // taken as the next value: the reader then fails one field later, or reads on shifted.
    void fractions() {
        for (const Token& t : tokens) {
            // A number cut short at its point ends exactly where the '.' stands. The test for a
            // failed read comes first, because -1 turned into a size would be huge.
            if (!wholeNumber(t.field) || t.end < 0 || static_cast<std::size_t>(t.end) >= text.size() ||
                text[static_cast<std::size_t>(t.end)] != '.') {
                continue;
            }
            // Takes the whole word up to the next white space or the end of the text. For "300.5"
            // the token is "300", so the part reported as the next value is the last two bytes,
            // ".5".
            const auto next = text.find_first_of(" \t\r\n\v\f", static_cast<std::size_t>(t.end));
            const std::string written = text.substr(static_cast<std::size_t>(t.begin),
                                                    next == std::string::npos ? next : next - static_cast<std::size_t>(t.begin));
            // Quoted from the file: its control bytes must not reach the terminal raw.
            add(&t, fieldName(t.field, record(t.field.section, t.field.record)) + " is written " +
                        printable(written) + ": it must be a whole number, and the reader takes the " +
                        printable(text.substr(static_cast<std::size_t>(t.end),
                                              written.size() - tokenText(t).size())) +
                        " as the next value");
        }
    }

    // A count, and a sign's lane and kind, are read as unsigned numbers, the way strtoull reads
    // one: a minus sign wraps it around, so that -18446744073709551615 is 1. Say what was read
    // where the reader goes on with it.
    void negativeWholeNumbers() {
        for (const Token& t : tokens) {
            const std::string written = tokenText(t);
            const bool count = std::string_view(t.field.name) == "count";
            // The time limit is a signed number and does not wrap, so it is left out. A sign's
            // lane written -1 is reported as 18446744073709551615.
            if (!wholeNumber(t.field) || t.field.section == ScenarioSection::TimeLimit || t.end < 0 ||
                !written.starts_with('-'))
                continue;
            const std::uint64_t read = std::strtoull(written.c_str(), nullptr, 10);
            if (count && read > Loader::maxRecordCount) continue;  // refused: unreadable() names it
            add(&t, fieldName(t.field, record(t.field.section, t.field.record)) + " is written " +
                        printable(written) + ": the reader wraps a negative " +
                        (count ? "count" : "number") + " around and takes it as " +
                        std::to_string(read));
        }
    }

    // The reader takes a byte-order mark for the time limit and fails there.
    void byteOrderMark() {
        if (startsWithByteOrderMark(text)) {
            // The cast selects the add() that takes an offset; a plain 0 could equally be a null
            // Token pointer and would not compile.
            add(std::streamoff(0), "a UTF-8 byte-order mark, which the reader cannot read past; " +
                                       byteOrderMarkAdvice());
        }
    }

    void unreadable(const std::string& message) {
        // The first token whose read failed; otherwise the reader refused the last one read.
        auto failed = std::find_if(tokens.begin(), tokens.end(),
                                   [](const Token& t) { return t.end == -1; });
        // When nothing was read there is no token, and add() places the finding at the end of the
        // text.
        const Token* token = failed != tokens.end() ? &*failed : tokens.empty() ? nullptr : &tokens.back();
        std::string why = message;
        // A count that was read but refused gets its reason added. "-5" is called negative, "0" or
        // "+00" leaves the world without a car, and anything else was over the limit.
        if (token != nullptr && token->end != -1 && std::string(token->field.name) == "count") {
            const std::string count = tokenText(*token);
            const bool none = count.find_first_not_of("+0") == std::string::npos;
            why += ": " + count +
                   (count.starts_with('-') ? " is negative"
                    : none                 ? ", and a world needs at least one car"
                                           : " is over the limit of " + std::to_string(Loader::maxRecordCount));
        }
        add(token, why);
    }

    // Looks at the world as loaded, before any tick, and asks the engine's own rules where it can.
    // Findings point at the token that set the value.
    void check(const Processor& world) {
        const Road& road = Telemetry::road(world);
        const std::vector<Lane>& lanes = road.getLanes();

        const std::vector<TrafficSign> signs = road.getTrafficSigns();
        for (std::size_t i = 0; i < signs.size(); ++i) {
            const std::uint64_t n = i + 1;
            const TrafficSign& sign = signs[i];
            // This must come before the lane is looked up, since the index would run past the end
            // of `lanes`. On a road with 2 lanes, a sign written with lane 2 is reported as
            // standing on lane #3.
            if (sign.getIndex() >= lanes.size()) {
                // Records are counted from 1 here as in the reader's messages; a sign names its
                // lane from 0, so the lane it means is shown both ways.
                const Token* lane = find(ScenarioSection::TrafficSigns, n, "lane");
                add(lane,
                    "traffic sign #" + std::to_string(n) + " stands on lane #" +
                        std::to_string(sign.getIndex() + 1) + " (written " +
                        (lane ? tokenText(*lane) : std::to_string(sign.getIndex())) +
                        ", counted from 0) of a road with " + std::to_string(lanes.size()) +
                        (lanes.size() == 1 ? " lane" : " lanes"),
                    "sign lane");
                continue;
            }
            fits(sign.placeOn(lanes[sign.getIndex()]), find(ScenarioSection::TrafficSigns, n, "offset"),
                 "traffic sign #" + std::to_string(n));
            if (coversSpeed(sign.placeOn(lanes[sign.getIndex()]))) {
                add(find(ScenarioSection::TrafficSigns, n, "offset"),
                    "traffic sign #" + std::to_string(n) + speedHidden, "sign over the speed");
            }
        }
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            fits(lanes[i].farCorner(), find(ScenarioSection::Lanes, i + 1, "length"),
                 "lane #" + std::to_string(i + 1) + "'s far corner");
            if (outlineCoversSpeed(lanes[i])) {
                add(find(ScenarioSection::Lanes, i + 1, "y"),
                    "lane #" + std::to_string(i + 1) + "'s outline" + speedHidden, "lane over the speed");
            }
        }

        const std::vector<Vehicle>& vehicles = Telemetry::vehicles(world);
        for (std::size_t i = 0; i < vehicles.size(); ++i) {
            const Vehicle& v = vehicles[i];
            const Vector2 heading = Telemetry::heading(v);
            // Only an exact zero counts; a heading however short still has a direction.
            if (heading.x == 0 && heading.y == 0) {
                add(find(ScenarioSection::Vehicles, i + 1, "heading x"),
                    "vehicle " + printable(Telemetry::id(v)) +
                        " has a heading of length zero: it stands still",
                    "zero heading");
            }
            fits(v.getLocation(), find(ScenarioSection::Vehicles, i + 1, "x"),
                 "vehicle " + printable(Telemetry::id(v)));
        }

        for (std::size_t i = 0; i < world.carCount(); ++i) {
            const std::uint64_t n = i + 1;
            // One car is "the car", as it always was; several are numbered as the reader numbers them.
            const std::string name = several() ? "car #" + std::to_string(n) : "the car";
            const Car& car = world.carAt(i);
            if (!world.isOnRoad(i)) add(find(ScenarioSection::Car, n, "x"), name + " starts off every lane");
            for (std::size_t k = 0; k < vehicles.size(); ++k) {
                if (world.touches(i, vehicles[k])) {
                    add(find(ScenarioSection::Vehicles, k + 1, "id"),
                        name + " starts touching vehicle " + printable(Telemetry::id(vehicles[k])),
                        "touching vehicle");
                }
            }
            // Looking only at earlier cars tests each pair once and reports it at the later car.
            // The touch rule is the same both ways round, so nothing is missed.
            for (std::size_t j = 0; j < i; ++j) {
                if (world.touches(i, world.asVehicle(j))) {
                    add(find(ScenarioSection::Car, n, "x"),
                        name + " starts touching car #" + std::to_string(j + 1), "touching car");
                }
            }
            fits(car.getLocation(), find(ScenarioSection::Car, n, "x"), name);

            // The engine's own lane test, asked of a car standing on the destination's point.
            const Destination destination = car.getDestination();
            // A throwaway world with the same road and no vehicles, which is never run. Its car
            // stands on the destination, so isOnRoad() answers for that point by the rule the
            // engine applies to a moving car.
            const Processor probe(road, Car(destination.point, {0, 0}, destination, Telemetry::parameters(car)),
                                  {}, 0);
            const std::string whose = several() ? name + "'s destination" : "the destination";
            if (!probe.isOnRoad()) {
                add(find(ScenarioSection::Car, n, "destination x"), whose + " lies off every lane");
            }
            fits(destination.point, find(ScenarioSection::Car, n, "destination x"), whose);
            if (coversSpeed(destination.point)) {
                add(find(ScenarioSection::Car, n, "destination x"), whose + speedHidden,
                    "destination over the speed");
            }
        }

        // Anything after the last token read is never read.
        const std::size_t after = tokens.empty() ? 0 : static_cast<std::size_t>(tokens.back().end);
        // Trailing white space is no finding. The cast to unsigned char is needed because
        // isspace() is undefined for the negative values a plain char can hold.
        const auto rest = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(after), text.end(),
                                       [](char ch) { return !std::isspace(static_cast<unsigned char>(ch)); });
        if (rest != text.end()) {
            add(static_cast<std::streamoff>(rest - text.begin()),
                "tokens after the last vehicle are never read (a count too small?)");
        }
    }

    // Call this once, after every check: it moves messages out of `placed`, and the pointers in
    // `kept` would dangle if `placed` grew.
    std::vector<Finding> findings() {
        // A stable sort keeps problems at the same offset in the order they were added.
        std::stable_sort(placed.begin(), placed.end(),
                         [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
        // A finding of a kind seen before only adds to the count of the first.
        std::vector<std::pair<Placed*, std::size_t>> kept;
        for (Placed& p : placed) {
            // An empty kind matches nothing, so those findings are never merged.
            const auto first = std::find_if(kept.begin(), kept.end(), [&](const auto& k) {
                return !p.kind.empty() && k.first->kind == p.kind;
            });
            if (first != kept.end()) {
                ++first->second;
            } else {
                kept.emplace_back(&p, 0);
            }
        }
        std::vector<Finding> out;
        // Three findings of one kind come out as the first of them in the file, with "(and 2 more
        // like it)" after its message.
        for (auto& [p, more] : kept) {
            const auto [line, column] = position(p->offset);
            out.push_back({line, column,
                           more == 0 ? std::move(p->message)
                                     : p->message + " (and " + std::to_string(more) + " more like it)"});
        }
        return out;
    }

private:
    // The file is in the several-car form.
    bool several() const { return find(ScenarioSection::Car, 0, "cars") != nullptr; }

    // Returns the first match, or nullptr if the field was not read. The pointer is into `tokens`
    // and must not be kept while the loader is still adding to it.
    const Token* find(ScenarioSection section, std::uint64_t record, const char* name) const {
        for (const Token& t : tokens) {
            if (t.field.section == section && t.field.record == record &&
                std::string_view(t.field.name) == name) {
                return &t;
            }
        }
        return nullptr;
    }

    // Names a record as messages show it. Records count from 1.
    std::string record(ScenarioSection section, std::uint64_t n) const {
        switch (section) {
            case ScenarioSection::Lanes:
                return "lane #" + std::to_string(n);
            case ScenarioSection::TrafficSigns:
                return "traffic sign #" + std::to_string(n);
            case ScenarioSection::Car:
                return several() ? "car #" + std::to_string(n) : "car";
            case ScenarioSection::Vehicles: {
                // A vehicle goes by its id as written in the file, or by its number when no id was
                // recorded for it.
                const Token* id = find(section, n, "id");
                return "vehicle " + (id ? printable(tokenText(*id)) : std::to_string(n));
            }
            case ScenarioSection::TimeLimit:
                break;
        }
        return "time limit";
    }

    std::string tokenText(const Token& t) const {
        // A failed read has no end, so it gives an empty text rather than a range that runs
        // backwards.
        if (t.begin < 0 || t.end < t.begin) return "";
        return text.substr(static_cast<std::size_t>(t.begin), static_cast<std::size_t>(t.end - t.begin));
    }

    // Without a screen size there is nothing to fit, and no finding is made.
    void fits(Vector2 p, const Token* token, const std::string& what) {
        if (!screen) return;
        // On 80 columns the bound is 78.5: a point there is drawn at round(79.5) = 80, one past
        // the last column, 79. At the other end -0.5 still rounds to column 1, and anything lower
        // falls to 0.
        const double fitX = static_cast<double>(screen->columns) - 1.5;
        const double fitY = static_cast<double>(screen->rows) - 1.5;
        if (p.x >= fitX || p.y >= fitY || p.x < hidden || p.y < hidden) {
            add(token,
                what + " at (" + shortest(p.x) + ", " + shortest(p.y) + ") falls outside a terminal of " +
                    std::to_string(screen->columns) + " x " + std::to_string(screen->rows),
                "outside");
        }
    }

    // The program writes the speed first in each frame, in row 1 from column 1 (nine cells); what
    // is drawn there after it covers it. Where things are drawn is the renderer's own rule.
    static constexpr const char* speedHidden =
        " is drawn in row 1 over the speed, which the program writes there first: the speed will "
        "not show (world y from -0.5 to below 0.5 is row 1)";

    static bool coversSpeed(std::optional<std::int16_t> column, std::optional<std::int16_t> row) {
        // A coordinate with no place on the screen covers nothing.
        return column && row && *row == 1 && *column >= 1 && *column <= 9;
    }
    static bool coversSpeed(Vector2 p) { return coversSpeed(place(p.x).screen, place(p.y).screen); }

    // Walks the top and bottom edges a unit at a time, then the two sides. The x range includes
    // lastX while the y range stops short of endY.
    static bool outlineCoversSpeed(const Lane& lane) {
        const Outline outline(lane);
        for (double x = outline.firstX; x <= outline.lastX; x += 1.0) {
            const auto column = place(x).screen;
            if (coversSpeed(column, outline.top.screen) || coversSpeed(column, outline.bottom.screen))
                return true;
        }
        for (double y = outline.firstY; y < outline.endY; y += 1.0) {
            const auto row = place(y).screen;
            if (coversSpeed(outline.left.screen, row) || coversSpeed(outline.right.screen, row)) return true;
        }
        return false;
    }

    // `kind` names findings that may recur (empty: each stands alone).
    void add(const Token* token, std::string message, std::string kind = {}) {
        // A problem with no token to point at goes to the end of the text.
        add(token != nullptr ? token->begin : std::streamoff(text.size()), std::move(message),
            std::move(kind));
    }
    void add(std::streamoff offset, std::string message, std::string kind = {}) {
        // A negative offset also goes to the end, so position() never steps back before the start.
        placed.push_back({offset < 0 ? std::streamoff(text.size()) : offset, std::move(message),
                          std::move(kind)});
    }

    std::pair<std::size_t, std::size_t> position(std::streamoff offset) const {
        const auto end = text.begin() + std::min<std::streamoff>(offset, std::streamoff(text.size()));
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
        // Searching backwards, base() is the place just after the newline found, or the start of
        // the text when there is none.
        const auto lineStart = std::find(std::make_reverse_iterator(end), text.rend(), '\n').base();
        return {line, static_cast<std::size_t>(end - lineStart) + 1};
    }

    // A problem before sorting, kept by byte offset because lines and columns are worked out only
    // for the findings that remain.
    struct Placed {
        std::streamoff offset;
        std::string message;
        std::string kind;
    };

    std::string text;
    std::optional<ScreenSize> screen;
    std::vector<Token> tokens;
    std::vector<Placed> placed;
};

}  // namespace

// Takes COLUMNSxROWS in plain digits with a small 'x': "80x24" gives 80 and 24. A sign, a space, a
// missing side or a second 'x' gives nullopt.
std::optional<ScreenSize> parseScreenSize(std::string_view text) {
    const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
        // Five digits are enough for the largest size allowed and keep the sum below from
        // overflowing.
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        std::size_t value = 0;
        for (const char ch : digits) {
            if (ch < '0' || ch > '9') return std::nullopt;
            value = value * 10 + static_cast<std::size_t>(ch - '0');
        }
        if (value < 1 || value > 32767) return std::nullopt;
        return value;
    };
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto columns = number(text.substr(0, x));
    const auto rows = number(text.substr(x + 1));
    if (!columns || !rows) return std::nullopt;
    return ScreenSize{*columns, *rows};
}

LintReport lint(const std::string& path, std::optional<ScreenSize> screen) {
    LintReport report;
    report.file = scenarioFiles(path).input;
    // Read once: a pipe or a FIFO gives its text only once.
    std::string content;
    if (const int error = readWhole(report.file, content, stopRequested); error != 0) {
        report.findings.push_back({0, 0, openError(report.file, error)});
        report.unreadable = true;
        return report;
    }
    // The checker gets its own copy, because `content` is moved into the loader below and the
    // offsets need the text afterwards.
    Checker checker(content, screen);
    checker.byteOrderMark();
    // The loader is given a pointer to this, so it needs a name that lasts through the load.
    const LoaderObserver observer = checker.observer();
    std::optional<Processor> world;
    try {
        world.emplace(Loader(Loader::Text{std::move(content)}, &observer).load());
    } catch (const std::runtime_error& error) {
        // Added before the checks below, so that at an equal offset the reader's own message comes
        // first.
        checker.unreadable(error.what());
        report.unreadable = true;
    }
    // These two need only the tokens, so they run after a failed load as well, where they may
    // explain the failure. check() needs a built world.
    checker.fractions();
    checker.negativeWholeNumbers();
    if (world) checker.check(*world);
    report.findings = checker.findings();
    return report;
}

std::string formatFinding(const std::string& file, const Finding& finding) {
    // The path, and a message that names it, may hold control bytes: one finding stays one line.
    if (finding.line == 0) return printable(finding.message);
    return printable(file + ":" + std::to_string(finding.line) + ":" +
                     std::to_string(finding.column) + ": " + finding.message);
}

}  // namespace roadsim
