// What the tool writes: JSON lines, the table, the trace rows and the picture, read back as a
// reader of each format would.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "eval/evaluation.hpp"
#include "eval/picture.hpp"
#include "eval/report.hpp"
#include "eval/trace.hpp"
#include "scratch.hpp"

namespace roadsim {
namespace {

using evaltest::Scratch;
namespace scenarios = evaltest::scenarios;

const DriverChoice arrivalKeys{RunMode::Manual, "we.......q"};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (const char ch : line) {
        if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    return out;
}

TEST(TraceTest, OneRowPerTickWithTheControlsTheDriverSet) {
    Scratch scratch;
    std::ostringstream csv;
    const Evaluation e =
        evaluate(scratch.write("input.txt", scenarios::shortRoad()), arrivalKeys, {trace(csv, false)});
    const std::vector<std::string> rows = lines(csv.str());
    ASSERT_EQ(rows.size(), 1u + static_cast<std::size_t>(e.outcome.ticks));
    EXPECT_EQ(rows[0],
              "tick,x,y,heading_x,heading_y,speed,gear,throttle,brake,steering,crashed,arrived,"
              "visible_vehicles");
    // Tick 1: still at the start, at rest; the E of this tick engages forward at 0.8.
    EXPECT_EQ(rows[2], "1,3,3.5,1,0,0,forward,0.8,0,0,0,0,0");
    // Tick 2: the move of tick 1 went 0.8; no key, so neutral.
    EXPECT_EQ(rows[3], "2,3.8,3.5,1,0,0.8,neutral,0.8,0,0,0,0,0");
    // Tick 9: Q brakes; tick 10 reports the arrival and is the last row.
    EXPECT_EQ(fields(rows[10])[6], "neutral");
    EXPECT_EQ(fields(rows[10])[8], "0.8");
    const std::vector<std::string> last = fields(rows.back());
    EXPECT_EQ(last[0], "10");
    EXPECT_EQ(last[5], "0");
    EXPECT_EQ(last[11], "1");
}

TEST(TraceTest, VehicleRowsInLongFormat) {
    Scratch scratch;
    std::ostringstream csv;
    // "a,b" is seen from the start; "far" never.
    const std::string vehicles = "2\na,b 9 3.5 1 1 0 0.5\nfar 900 900 1 1 0 0\n";
    const Evaluation e = evaluate(scratch.write("input.txt", scenarios::shortRoad(vehicles)),
                                  {RunMode::Manual, "we"}, {trace(csv, true)});
    const std::vector<std::string> rows = lines(csv.str());
    ASSERT_EQ(rows.size(), 1u + 3u * static_cast<std::size_t>(e.outcome.ticks));
    const std::vector<std::string> header = fields(rows[0]);
    ASSERT_EQ(header.size(), 16u);
    EXPECT_EQ(header[1], "object");
    EXPECT_EQ(header[15], "visible");
    for (const std::string& row : rows) EXPECT_EQ(fields(row).size(), header.size()) << row;

    EXPECT_EQ(rows[1], "0,car,,3,3.5,1,0,0,forward,0,0,0,0,0,1,");
    EXPECT_EQ(rows[2], "0,vehicle,\"a,b\",9,3.5,1,0,0.5,,,,,,,,1");
    EXPECT_EQ(rows[3], "0,vehicle,far,900,900,1,0,0,,,,,,,,0");
    // Tick 1: the vehicle has moved on by its speed.
    EXPECT_EQ(fields(rows[5])[3], "9.5");
}

TEST(ReportTest, JsonLinesCarryEveryFieldOfTheirOutcome) {
    Scratch scratch;
    const auto json = [](const Evaluation& e) { return nlohmann::json::parse(jsonLine(e)); };

    const nlohmann::json arrived =
        json(evaluate(scratch.write("a.txt", scenarios::shortRoad()), arrivalKeys));
    EXPECT_EQ(arrived["scenario"], scratch.path("a.txt"));
    EXPECT_EQ(arrived["outcome"], "arrived");
    EXPECT_EQ(arrived["ticks"], 11);
    EXPECT_EQ(arrived["driver"], "keys");
    EXPECT_NEAR(arrived["location"]["x"].get<double>(), 9.4, 1e-9);
    EXPECT_EQ(arrived["location"]["y"], 3.5);
    EXPECT_EQ(arrived["speed"], 0.0);
    EXPECT_EQ(arrived["heading"], (nlohmann::json{{"x", 1.0}, {"y", 0.0}}));
    EXPECT_NEAR(arrived["destination_distance"].get<double>(), 0.6, 1e-9);
    EXPECT_TRUE(arrived["nearest_vehicle"].is_null());
    EXPECT_NEAR(arrived["path_length"].get<double>(), 6.4, 1e-9);
    EXPECT_FALSE(arrived.contains("reason"));
    EXPECT_FALSE(arrived.contains("message"));

    // An id that is not UTF-8 is written all the same.
    const nlohmann::json crashed = json(evaluate(
        scratch.write("c.txt", scenarios::shortRoad("1\nw\xff 9.4 14.5 1 0 -1 1\n")), arrivalKeys));
    EXPECT_EQ(crashed["outcome"], "crashed");
    EXPECT_EQ(crashed["reason"], nlohmann::json::array({"contact"}));
    EXPECT_EQ(crashed["vehicles"], nlohmann::json::array({"w\xEF\xBF\xBD"}));
    EXPECT_EQ(crashed["nearest_vehicle"], 1.0);

    const nlohmann::json error = json(evaluate(scratch.write("e.txt", "12 x"), {}));
    EXPECT_EQ(error, (nlohmann::json{{"scenario", scratch.path("e.txt")},
                                     {"outcome", "error"},
                                     {"ticks", 0},
                                     {"message", "Cannot parse lane count"}}));
}

TEST(ReportTest, TheTableLinesUpAndSumsUp) {
    Scratch scratch;
    const std::vector<Evaluation> evaluations = {
        evaluate(scratch.write("a.txt", scenarios::shortRoad()), arrivalKeys),
        evaluate(scratch.write("long-name-crash.txt", scenarios::shortRoad()), {RunMode::Manual, "we"}),
        evaluate(scratch.write("e.txt", "12 x"), {}),
        evaluate(scratch.write("bell\a.txt", "0 0 0 5 5 1 0 10 5 2 2 30 0.1 1 1 1 1 1 0.1 0"), {}),
    };
    const std::vector<std::string> rows = lines(table(evaluations));
    ASSERT_EQ(rows.size(), 6u);
    const std::size_t outcomeColumn = rows[0].find("outcome");
    EXPECT_EQ(rows[1].find("arrived"), outcomeColumn);
    EXPECT_EQ(rows[2].find("crashed"), outcomeColumn);
    EXPECT_EQ(rows[3].find("error"), outcomeColumn);
    EXPECT_NE(rows[3].find("Cannot parse lane count"), std::string::npos);
    EXPECT_EQ(rows[4].find('\a'), std::string::npos);
    EXPECT_NE(rows[4].find("bell\\x07.txt"), std::string::npos);
    EXPECT_EQ(rows[5], "4 scenarios: 1 arrived, 1 crashed, 1 timed out, 1 unreadable");
}

// The built-in driver brakes once within the destination's size of its point, but arrival needs
// half that: it stands 3 from a destination of size 3 until the time is up.
TEST(ReportTest, ATimeLimitSaysHowNearArrivalNeededTheCar) {
    Scratch scratch;
    const Evaluation stood = evaluate(
        scratch.write("stood.txt", "100\n1 0 2 20 3\n0\n" + scenarios::car("3 3.5", "100 0", "10 3.5", "3") + "0\n"),
        {RunMode::Automatic, ""});
    ASSERT_EQ(stood.outcome.kind, OutcomeKind::TimeLimit);
    ASSERT_EQ(stood.speed, 0);
    const nlohmann::json line = nlohmann::json::parse(jsonLine(stood));
    EXPECT_EQ(line["arrival_distance"], 1.5);
    EXPECT_EQ(line["destination_distance"], 3.0);
    EXPECT_NE(lines(table({&stood, 1}))[1].find("stood still 3.00 from the destination; arrival needs 1.50"),
              std::string::npos);

    const nlohmann::json arrived = nlohmann::json::parse(
        jsonLine(evaluate(scratch.write("a.txt", scenarios::shortRoad()), arrivalKeys)));
    EXPECT_FALSE(arrived.contains("arrival_distance"));
}

// On a terminal of any width every row stays one line: the free text narrows, then the figures
// go, from the last; without a width (a pipe) the table is as wide as it needs.
TEST(ReportTest, TheTableFitsTheWidthItIsGiven) {
    Scratch scratch;
    const std::string deep = "a-rather-long-directory-name/of-scenarios-made-by-a-generator/";
    const std::vector<Evaluation> evaluations = {
        evaluate(scratch.write(deep + "arrives.txt", scenarios::shortRoad()), arrivalKeys),
        evaluate(scratch.write(deep + "crashes.txt",
                               scenarios::shortRoad("3\ncyclist 9.4 3.5 1 0 0 0\nmotorbike 9.6 4 1 0 0 0\n"
                                                    "delivery-van 8.8 3 1 0 0 0\n")),
                 arrivalKeys),
        evaluate(scratch.write("\xc3\xa9t\xc3\xa9.txt", "12 x"), {}),
    };
    const std::string full = table(evaluations);
    EXPECT_EQ(table(evaluations, 0), full);
    EXPECT_EQ(table(evaluations, 1000), full);
    const auto columnsOf = [](const std::string& line) {
        return static_cast<std::size_t>(
            std::count_if(line.begin(), line.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
    };
    const struct {
        std::size_t width;
        std::vector<const char*> headings;  // those still shown
    } cases[] = {
        {120, {"scenario", "outcome", "ticks", "why", "to destination", "nearest vehicle", "path"}},
        {100, {"scenario", "outcome", "ticks", "why", "to destination", "nearest vehicle", "path"}},
        {80, {"scenario", "outcome", "ticks", "why", "to destination"}},
        {60, {"scenario", "outcome", "ticks", "why"}},
        {40, {"scenario", "outcome", "ticks", "why"}},
        {20, {"scenario"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const std::vector<std::string> rows = lines(table(evaluations, c.width));
        ASSERT_EQ(rows.size(), evaluations.size() + 2);
        std::size_t widest = 0;
        for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
            EXPECT_LE(columnsOf(rows[i]), c.width) << rows[i];
            widest = std::max(widest, columnsOf(rows[i]));
        }
        // What a dropped column leaves goes to the reason that was cut for it.
        if (c.width <= 100 && c.width >= 40) {
            EXPECT_EQ(widest, c.width);
        }
        std::size_t shown = 0;
        for (const char* heading : {"scenario", "outcome", "ticks", "why", "to destination", "nearest vehicle",
                                    "path", "x, y"}) {
            if (rows[0].find(heading) != std::string::npos) ++shown;
        }
        EXPECT_EQ(shown, c.headings.size()) << rows[0];
        for (const char* heading : c.headings) EXPECT_NE(rows[0].find(heading), std::string::npos) << heading;
        if (c.width >= 40) {
            // Each row still tells its scenario and its outcome.
            EXPECT_NE(rows[1].find("arrives.txt"), std::string::npos) << rows[1];
            EXPECT_NE(rows[2].find("crashed"), std::string::npos) << rows[2];
            EXPECT_NE(rows[3].find("error"), std::string::npos) << rows[3];
        }
    }
}

// Elements of the picture by their class.
std::map<std::string, std::vector<const tinyxml2::XMLElement*>> byClass(const tinyxml2::XMLElement* e) {
    std::map<std::string, std::vector<const tinyxml2::XMLElement*>> found;
    const auto walk = [&](const auto& self, const tinyxml2::XMLElement* node) -> void {
        if (const char* c = node->Attribute("class")) found[c].push_back(node);
        for (auto* child = node->FirstChildElement(); child; child = child->NextSiblingElement()) {
            self(self, child);
        }
    };
    walk(walk, e);
    return found;
}

TEST(PictureTest, TheSvgParsesAndHoldsEveryPart) {
    Scratch scratch;
    std::ostringstream svg;
    // Two lanes, a T and a B sign and one on no lane, two vehicles, one named with markup.
    const std::string text =
        "100\n2 0 2 20 3 0 5 20 3\n3\n0 1 5 0\n1 7 8 0\n9 1 3 0\n" +
        scenarios::car("3 3.5", "1 0", "10 3.5") + "2\n<b&\x01> 9.4 14.5 1 0 -1 1\nvan 15 7 2 -1 0 0.1\n";
    const Evaluation e = evaluate(scratch.write("input.txt", text), arrivalKeys, {picture(svg)});
    ASSERT_EQ(e.outcome.kind, OutcomeKind::Crashed);

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(svg.str().c_str()), tinyxml2::XML_SUCCESS) << document.ErrorStr();
    const tinyxml2::XMLElement* root = document.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "svg");
    auto parts = byClass(root);

    EXPECT_EQ(parts["lane"].size(), 2u);
    ASSERT_EQ(parts["sign"].size(), 2u);
    EXPECT_STREQ(parts["sign"][0]->GetText(), "T");
    EXPECT_STREQ(parts["sign"][1]->GetText(), "B");
    ASSERT_EQ(parts["destination"].size(), 1u);
    EXPECT_STREQ(parts["destination"][0]->Name(), "circle");
    // From rest to 0.8 and back to rest: more than one shade along the path.
    ASSERT_GE(parts["car-path"].size(), 2u);
    EXPECT_STRNE(parts["car-path"][0]->Attribute("stroke"), parts["car-path"][1]->Attribute("stroke"));
    for (const char* mark : {"car-start", "car-end", "end-marker", "outcome"}) {
        EXPECT_EQ(parts[mark].size(), 1u) << mark;
    }
    for (const char* mark : {"vehicle-path", "vehicle-start", "vehicle-end"}) {
        EXPECT_EQ(parts[mark].size(), 2u) << mark;
    }
    EXPECT_STREQ(parts["vehicle-path"][0]->FirstChildElement("title")->GetText(), "<b&\\x01>");
    EXPECT_EQ(std::string(parts["outcome"][0]->GetText()), "crashed after 11 ticks: contact (<b&\\x01>)");
    EXPECT_EQ(parts.count("other-car-start"), 0u);
}

// The other cars of a several-car scenario: where each started, where it stood at the end (the
// world runs on after the first car's end) and its destination.
TEST(PictureTest, OtherCarsStartEndAndDestination) {
    Scratch scratch;
    std::ostringstream svg;
    const std::string text = "cars 3\n30\n1 0 2 20 3\n0\n" + scenarios::car("3 3.5", "1 0", "10 3.5") +
                             scenarios::car("12 3.5", "1 0", "18 3.5") + scenarios::car("15 3.5", "1 0", "15.5 3.5") +
                             "0\n";
    evaluate(scratch.write("input.txt", text), arrivalKeys, {picture(svg)});
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(svg.str().c_str()), tinyxml2::XML_SUCCESS) << document.ErrorStr();
    auto parts = byClass(document.RootElement());
    for (const char* mark : {"other-car-start", "other-car-end", "other-car-destination"}) {
        ASSERT_EQ(parts[mark].size(), 2u) << mark;
    }
    EXPECT_STREQ(parts["other-car-start"][0]->FirstChildElement("title")->GetText(), "car_1 at the start");
    EXPECT_STREQ(parts["other-car-end"][1]->FirstChildElement("title")->GetText(), "car_2 at the end");
    // Car 1 crawled on after the first car's run; car 2 arrived at once and stayed put.
    EXPECT_GT(parts["other-car-end"][0]->DoubleAttribute("cx"), parts["other-car-start"][0]->DoubleAttribute("cx"));
    EXPECT_EQ(parts["other-car-end"][1]->DoubleAttribute("cx"), parts["other-car-start"][1]->DoubleAttribute("cx"));
}

}  // namespace
}  // namespace roadsim
