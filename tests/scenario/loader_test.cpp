/*
 * Feeds scenario texts to the Loader and checks the world it builds, the exact message of a failed
 * read and what an observer hears on the way. Scenario supplies a text that loads, and most tests
 * replace one section of it. The LoaderTest fixture writes that text to a scratch file and reads
 * it back through load, errorOf or hear, depending on whether the world, the message or the
 * observer's calls are wanted. ClampTest builds on the same fixture and runs once for each row of
 * a table of bounded fields. State that Processor does not offer publicly is read through
 * TestAccess.
 */
#include "scenario/loader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/state.hpp"
#include "scenario/loader_observer.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

using namespace std::string_literals;

// The sections of a scenario as text; each defaults to the worked example of the format.
struct Scenario {
    // The members stand in the order in which the file is read. Designated initializers have to
    // follow it too: Scenario{.lanes = ..., .signs = ...} compiles, the reverse order does not.
    std::string timeLimit = "200";
    // The count, then location x and y and direction x and y for each lane.
    std::string lanes = "1 0 0 100 10";
    // Only the count here. A sign record holds lane index, kind, location and value, so "1 0 1 3.5
    // 60" would be one sign of kind 1 at 3.5 on lane 0 with value 60.
    std::string signs = "0";
    // Sixteen tokens and no count: location x y, heading x y, destination x y and size, car size,
    // visible range, minimum speed, forward and reverse maximum speed, forward and reverse
    // acceleration, deceleration, rotation rate. ClampField::token counts along this order, so a
    // change here moves the table's numbers.
    std::string car = "5 5 1 0 90 5 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1";
    // The count, then id, location x y, size, heading x y and speed. The bus has size 2, heads
    // towards (-1, 0) and moves at 0.5.
    std::string vehicles = "1 bus 50 5 2 -1 0 0.5";

    std::string text() const {
        return timeLimit + "\n" + lanes + "\n" + signs + "\n" + car + "\n" + vehicles + "\n";
    }
};

// `count` copies of `record`, after the count itself.
std::string records(int count, const std::string& record) {
    // The count and the records always agree: records(2, "0 1 3 60") gives "2", "0 1 3 60" and "0
    // 1 3 60" on three lines.
    std::string text = std::to_string(count);
    for (int i = 0; i < count; ++i) text += "\n" + record;
    return text;
}

// The framework builds a new fixture for each test, so tests do not share a scratch directory.
// Within one test, write reuses a single file name and replaces what the previous call left there.
class LoaderTest : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        const std::filesystem::path file = scratch.path() / "input.txt";
        // Binary mode keeps CRLF and control bytes as given, which the byte offsets checked below
        // depend on. The stream is a temporary: it is closed at the end of this statement, so the
        // content is on file before a Loader opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file.string();
    }

    Processor load(const std::string& content) { return Loader(write(content)).load(); }

    // What an observer hears while `content` is read; `error` holds the message of a failure.
    struct Heard {
        // Positions are byte offsets into the file, with end one past the last byte, or -1 for the
        // token that could not be read. Time limit and counts carry record 0; records count from
        // 1.
        struct Token {
            ScenarioSection section;
            std::uint64_t record;
            std::string name;
            std::streamoff begin;
            std::streamoff end;
        };
        // The value as it stood in the file and the bound that replaced it.
        struct Clamp {
            std::string name;
            double read;
            double kept;
        };
        std::vector<Token> tokens;
        std::vector<Clamp> clamps;
        std::string error;
    };

    // Both callbacks write into the local heard by reference, and the Loader gets a pointer to the
    // local observer, so the Loader must not outlive this call; as a temporary it does not. A
    // failed read is caught here, which keeps the tokens and clamps heard before the failure.
    Heard hear(const std::string& content) {
        Heard heard;
        LoaderObserver observer;
        observer.token = [&](const ScenarioField& field, std::streamoff begin, std::streamoff end) {
            heard.tokens.push_back({field.section, field.record, field.name, begin, end});
        };
        observer.clamped = [&](const ScenarioField& field, double read, double kept) {
            heard.clamps.push_back({field.name, read, kept});
        };
        try {
            Loader(write(content), &observer).load();
        } catch (const std::runtime_error& error) {
            heard.error = error.what();
        }
        return heard;
    }

    // Gives "(loaded)" when nothing was thrown. No expected message has that text, so a scenario
    // that loads against expectation shows up as a plain mismatch. Exceptions other than
    // std::runtime_error pass through and fail the test.
    std::string errorOf(const std::string& content) {
        try {
            load(content);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(loaded)";
    }

    ScratchDir scratch;
};

TEST_F(LoaderTest, WorkedExampleLoadsAsWritten) {
    const Processor processor = load(Scenario{}.text());

    EXPECT_EQ(TestAccess::timeLimit(processor), 200);
    const Road& road = TestAccess::road(processor);
    // Fatal, because the checks below index the first lane; the vehicle list is guarded in the
    // same way.
    ASSERT_EQ(road.getLanes().size(), 1u);
    EXPECT_EQ(road.getLanes()[0].getLocation().x, 0);
    EXPECT_EQ(road.getLanes()[0].getLocation().y, 0);
    EXPECT_EQ(road.getLanes()[0].getDirection().x, 100);
    EXPECT_EQ(road.getLanes()[0].getDirection().y, 10);
    EXPECT_TRUE(road.getTrafficSigns().empty());

    const Car& car = TestAccess::car(processor);
    EXPECT_EQ(car.getLocation().x, 5);
    EXPECT_EQ(car.getLocation().y, 5);
    EXPECT_EQ(TestAccess::heading(car).x, 1);
    EXPECT_EQ(TestAccess::heading(car).y, 0);
    EXPECT_EQ(car.getDestination().point.x, 90);
    EXPECT_EQ(car.getDestination().point.y, 5);
    EXPECT_EQ(car.getDestination().size, 2);
    // Each value is compared exactly. That works because a decimal such as 0.1 in the file and the
    // literal 0.1 here round to the same double.
    const CarParameters expected{.size = 2,
                                 .visibleRange = 30,
                                 .minSpeed = 0.1,
                                 .forwardMaxSpeed = 1,
                                 .reverseMaxSpeed = 0.5,
                                 .forwardAccelerationRate = 0.1,
                                 .reverseAccelerationRate = 0.1,
                                 .decelerationRate = 0.2,
                                 .rotationRate = 0.1};
    EXPECT_EQ(TestAccess::parameters(car), expected);
    // The scenario holds no motion or controls: the car starts at rest in neutral.
    EXPECT_EQ(car.getSpeed(), 0);
    EXPECT_EQ(TestAccess::gear(car), Gear::Neutral);
    EXPECT_EQ(TestAccess::steering(car), 0);
    EXPECT_EQ(TestAccess::throttle(car), 0);
    EXPECT_EQ(TestAccess::brake(car), 0);

    const std::vector<Vehicle>& vehicles = TestAccess::vehicles(processor);
    ASSERT_EQ(vehicles.size(), 1u);
    EXPECT_EQ(TestAccess::id(vehicles[0]), "bus");
    EXPECT_EQ(vehicles[0].getLocation().x, 50);
    EXPECT_EQ(vehicles[0].getLocation().y, 5);
    EXPECT_EQ(TestAccess::size(vehicles[0]), 2);
    EXPECT_EQ(TestAccess::heading(vehicles[0]).x, -1);
    EXPECT_EQ(TestAccess::heading(vehicles[0]).y, 0);
    EXPECT_EQ(TestAccess::speed(vehicles[0]), 0.5);
}

// A file that cannot be opened has no message of its own: the failure surfaces at the first field,
// with the same text as for an empty file.
TEST_F(LoaderTest, MissingFileCannotParseTheTimeLimit) {
    try {
        Loader((scratch.path() / "absent.txt").string()).load();
        FAIL() << "loaded a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot parse time limit");
    }
}

// Content and message are std::string rather than const char* because one case has a NUL byte in
// the content, where a C string would end.
struct MessageCase {
    const char* name;
    std::string content;
    std::string message;
};

// Has to be defined before messageCases: both are initialized at run time, in the order in which
// they stand in this file.
const std::string workedCar = Scenario{}.car;

// Announces ten lanes, gives nine good ones and spoils the last number of the tenth, so that the
// message has to name a record with two digits.
std::string nineLanesThenBad() {
    std::string lanes = "10";
    for (int i = 0; i < 9; ++i) lanes += " 0 0 1 1";
    return lanes + " 0 0 1 x";
}

// Some failures surface later than the odd token. "2.5" as time limit is read as 2, and the ".5"
// left over fails as lane count. Unsigned counts turn -1 into 2^64 - 1, far above 100. Without a
// car count, "cars 200 ..." takes the time limit for it. With one car record of two, the second
// car begins with the vehicle count 1 and fails at "bus". Where a vehicle is missing altogether,
// no id was read and the message ends in a blank.
const MessageCase messageCases[] = {
    {"empty file", "", "Cannot parse time limit"},
    {"only white space", " \n\t\n", "Cannot parse time limit"},
    {"time limit is a letter", Scenario{.timeLimit = "x"}.text(), "Cannot parse time limit"},
    {"time limit beyond 32 bits", Scenario{.timeLimit = "2147483648"}.text(), "Cannot parse time limit"},
    {"byte-order mark", "\xEF\xBB\xBF" + Scenario{}.text(), "Cannot parse time limit"},

    {"only the time limit", "100", "Cannot parse lane count"},
    {"lane count 101", Scenario{.lanes = "101"}.text(), "Cannot parse lane count"},
    {"lane count -1 wraps past 100", Scenario{.lanes = "-1"}.text(), "Cannot parse lane count"},
    {"lane count is a letter", Scenario{.lanes = "x"}.text(), "Cannot parse lane count"},
    {"lane count beyond 64 bits", Scenario{.lanes = "18446744073709551616"}.text(), "Cannot parse lane count"},
    {"fraction after the time limit", Scenario{.timeLimit = "2.5"}.text(), "Cannot parse lane count"},
    {"bad token in lane 1", Scenario{.lanes = "1 0 0 100 x"}.text(), "Cannot parse lane #1"},
    {"bad token in lane 2", Scenario{.lanes = "2 0 0 100 10 0 x 100 10"}.text(), "Cannot parse lane #2"},
    {"bad token in lane 10", Scenario{.lanes = nineLanesThenBad()}.text(), "Cannot parse lane #10"},
    {"file ends inside lane 1", "5 1 0 0", "Cannot parse lane #1"},

    {"file ends after the lanes", "200 1 0 0 100 10", "Cannot parse traffic sign count"},
    {"sign count 101", Scenario{.signs = "101"}.text(), "Cannot parse traffic sign count"},
    {"sign count -1 wraps past 100", Scenario{.signs = "-1"}.text(), "Cannot parse traffic sign count"},
    {"sign count is a letter", Scenario{.signs = "T"}.text(), "Cannot parse traffic sign count"},
    {"bad value in sign 2", Scenario{.signs = "2 0 1 3.5 60 0 2 1 x"}.text(), "Cannot parse traffic sign #2"},
    {"sign kind beyond 64 bits", Scenario{.signs = "1 0 18446744073709551616 1 1"}.text(),
     "Cannot parse traffic sign #1"},
    {"fractional sign index", Scenario{.signs = "1 0.5 1 1 1"}.text(), "Cannot parse traffic sign #1"},

    {"bad last car token", Scenario{.car = "5 5 1 0 90 5 2 2 30 0.1 1 0.5 0.1 0.1 0.2 x"}.text(),
     "Cannot parse car"},
    {"file ends inside the car", "200 1 0 0 100 10 0 5 5 1", "Cannot parse car"},

    {"file ends after the car", "200 1 0 0 100 10 0 " + workedCar, "Cannot parse vehicle count"},
    {"vehicle count 101", Scenario{.vehicles = "101"}.text(), "Cannot parse vehicle count"},
    {"vehicle count -1 wraps past 100", Scenario{.vehicles = "-1"}.text(), "Cannot parse vehicle count"},
    {"vehicle count is a letter", Scenario{.vehicles = "bus"}.text(), "Cannot parse vehicle count"},
    {"bad third token of bus", Scenario{.vehicles = "1 bus 50 x 2 -1 0 0.5"}.text(), "Cannot parse vehicle bus"},
    {"bad last token of bus", Scenario{.vehicles = "1 bus 50 5 2 -1 0 fast"}.text(), "Cannot parse vehicle bus"},
    {"file ends inside bus", Scenario{.vehicles = "1 bus 50 5 2 -1 0"}.text(), "Cannot parse vehicle bus"},
    {"second vehicle bad", Scenario{.vehicles = "2 bus 50 5 2 -1 0 0.5 van 1 2 3 4 5 y"}.text(),
     "Cannot parse vehicle van"},
    {"file ends where a vehicle should start", Scenario{.vehicles = "2 bus 50 5 2 -1 0 0.5"}.text(),
     "Cannot parse vehicle "},
    {"escape sequence in the id", Scenario{.vehicles = "1 a\x1b[2Jb 50 x 2 -1 0 0.5"}.text(),
     "Cannot parse vehicle a\\x1B[2Jb"},
    {"other control bytes in the id", Scenario{.vehicles = "1 \x01\x7f\x1f!\x08 50 x 2 -1 0 0.5"}.text(),
     "Cannot parse vehicle \\x01\\x7F\\x1F!\\x08"},
    {"NUL byte in the id", Scenario{.vehicles = "1 a\0b 50 x 2 -1 0 0.5"s}.text(),
     "Cannot parse vehicle a\\x00b"s},
    {"printable id kept byte for byte", Scenario{.vehicles = "1 Bus#7_<\xC3\xA9>\\x41 50 x 2 -1 0 0.5"}.text(),
     "Cannot parse vehicle Bus#7_<\xC3\xA9>\\x41"},

    // The several-car form opens with the word "cars"; any other word is a bad time limit.
    {"a word like cars", "carsx 1 " + Scenario{}.text(), "Cannot parse time limit"},
    {"a word with a c", "c 1 " + Scenario{}.text(), "Cannot parse time limit"},
    {"cars and nothing else", "cars", "Cannot parse car count"},
    {"no car count: the time limit is taken for it", "cars " + Scenario{}.text(), "Cannot parse car count"},
    {"car count 0", "cars 0 " + Scenario{}.text(), "Cannot parse car count"},
    {"car count 101", "cars 101 " + Scenario{}.text(), "Cannot parse car count"},
    {"car count -1", "cars -1 " + Scenario{}.text(), "Cannot parse car count"},
    {"car count is a letter", "cars two " + Scenario{}.text(), "Cannot parse car count"},
    {"bad token in car 1 of 2", "cars 2 " + Scenario{.car = "5 5 x " + workedCar}.text(), "Cannot parse car #1"},
    {"bad token in car 2 of 2", "cars 2 " + Scenario{.car = workedCar + " 5 5 x"}.text(), "Cannot parse car #2"},
    {"one car record of 2", "cars 2 " + Scenario{}.text(), "Cannot parse car #2"},
    {"cars where the vehicle count stands", Scenario{.vehicles = "cars 2"}.text(), "Cannot parse vehicle count"},
};

// Messages are compared whole, which also fixes how an id is shown: control bytes, 0x7F and NUL
// become a backslash, x and two upper-case digits, while other bytes, a backslash among them, stay
// as they are. That keeps escape sequences in a file from reaching the terminal through the
// message.
TEST_F(LoaderTest, EveryFailureCarriesItsExactMessage) {
    for (const MessageCase& c : messageCases) {
        EXPECT_EQ(errorOf(c.content), c.message) << c.name;
        // An observer changes nothing in what is read.
        EXPECT_EQ(hear(c.content).error, c.message) << c.name << ", observed";
    }
}

TEST_F(LoaderTest, SeveralCarsAreReadInOrderWithTheOneCarsRecordAndClamps) {
    // Three values lie outside their bounds: destination size 9 becomes 3, visible range 1 becomes
    // 5 and forward maximum speed 3 becomes 2. The rest is within bounds, so the checks show that
    // the second record is clamped like the first.
    const std::string second = "95 4 2 0 10 6 9 1 1 0.5 3 1 0.2 0.2 0.3 0.05";
    // Blanks before the opening word and a tab after it must not keep the word from being
    // recognized.
    const Processor world = load("  cars\t2\n" + Scenario{.car = workedCar + "\n" + second}.text());
    ASSERT_EQ(world.carCount(), 2u);
    EXPECT_EQ(world.carAt(0).getLocation().x, 5);
    const Car& car = world.carAt(1);
    EXPECT_EQ(car.getLocation().x, 95);
    EXPECT_EQ(TestAccess::heading(car).x, 2);
    EXPECT_EQ(car.getDestination().size, 3);
    EXPECT_EQ(TestAccess::parameters(car).visibleRange, 5);
    EXPECT_EQ(TestAccess::parameters(car).forwardMaxSpeed, 2);
    EXPECT_EQ(TestAccess::vehicles(world).size(), 1u);
    EXPECT_EQ(Loader(write("cars 2 " + Scenario{.car = workedCar + " " + second}.text())).load().carCount(), 2u);

    // The count is one of the reader's counts: 100 is the most.
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += workedCar + "\n";
    EXPECT_EQ(load("cars 100 " + Scenario{.car = hundred}.text()).carCount(), 100u);

    // One car in the several-car form is the one-car file; "cars" anywhere after the opening
    // token is read as before (here, ignored after the last vehicle).
    const Processor one = load("cars 1\n" + Scenario{}.text());
    const Processor plain = load(Scenario{}.text() + "cars 2\n");
    EXPECT_EQ(one.carCount(), 1u);
    EXPECT_EQ(plain.carCount(), 1u);
    EXPECT_EQ(TestAccess::car(one).getLocation().x, TestAccess::car(plain).getLocation().x);
}

TEST_F(LoaderTest, AnObserverHearsTheOpeningWordAndTheCarsRecords) {
    // The second car breaks off at its fifth token. Location and heading take 1 2 1 0, so the x
    // stands where destination x is due, and the failure belongs to record 2.
    const Heard heard = hear("cars 2\n" + Scenario{.car = workedCar + "\n" + "1 2 1 0 x"}.text());
    ASSERT_GE(heard.tokens.size(), 2u);
    EXPECT_EQ(heard.tokens[0].name, "cars");
    EXPECT_EQ(heard.tokens[0].begin, 0);
    EXPECT_EQ(heard.tokens[0].end, 4);
    EXPECT_EQ(heard.tokens[1].section, ScenarioSection::Car);
    EXPECT_EQ(heard.tokens[1].name, "count");
    EXPECT_EQ(heard.tokens[1].begin, 5);
    // Reading stops at the first failure, so the token with end -1 is the one that caused the
    // exception.
    const auto failed = std::find_if(heard.tokens.begin(), heard.tokens.end(),
                                     [](const Heard::Token& t) { return t.end == -1; });
    ASSERT_NE(failed, heard.tokens.end());
    EXPECT_EQ(failed->section, ScenarioSection::Car);
    EXPECT_EQ(failed->record, 2u);
    EXPECT_EQ(failed->name, "destination x");
    EXPECT_EQ(heard.error, "Cannot parse car #2");

    // A word that is not the opening one fails where the time limit stands.
    const Heard other = hear("\n  cart 200");
    ASSERT_EQ(other.tokens.size(), 1u);
    EXPECT_EQ(other.tokens[0].name, "time limit");
    EXPECT_EQ(other.tokens[0].begin, 3);
    EXPECT_EQ(other.tokens[0].end, -1);
}

TEST_F(LoaderTest, AnObserverHearsWhereEveryTokenStands) {
    // Mixes tabs, double blanks, CRLF and a missing final newline, so that offsets cannot come out
    // right by assuming one separator per token.
    const std::string text = "200\n1\t0 0  100 10\r\n0\n" + workedCar + "\n1 bus 50 5 2 -1 0 0.5";
    const Heard heard = hear(text);
    ASSERT_EQ(heard.error, "");
    std::vector<std::pair<std::streamoff, std::streamoff>> expected;
    // Splits the text independently of the reader, as the reference for the offsets. The search
    // yields npos for the last token, as no white space follows it, and std::min turns that into
    // the size of the text.
    for (std::size_t at = 0; (at = text.find_first_not_of(" \t\r\n", at)) != std::string::npos;) {
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        expected.emplace_back(at, end);
        at = end;
    }
    ASSERT_EQ(heard.tokens.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(heard.tokens[i].begin, expected[i].first) << i;
        EXPECT_EQ(heard.tokens[i].end, expected[i].second) << i;
    }
    // Joins section number, record and name into one string to compare. Positions follow from the
    // record lengths: 0 is the time limit, 1 to 5 the lane count and lane, 6 the sign count, 7 to
    // 22 the sixteen car tokens, 23 the vehicle count and 24 to 30 the vehicle. A single car is
    // record 1, although its error message carries no number.
    const auto named = [&](std::size_t i) {
        const Heard::Token& t = heard.tokens.at(i);
        return std::to_string(static_cast<int>(t.section)) + " " + std::to_string(t.record) + " " +
               t.name;
    };
    EXPECT_EQ(named(0), "0 0 time limit");
    EXPECT_EQ(named(1), "1 0 count");
    EXPECT_EQ(named(5), "1 1 width");
    EXPECT_EQ(named(6), "2 0 count");
    EXPECT_EQ(named(7), "3 1 x");
    EXPECT_EQ(named(15), "3 1 visible range");
    EXPECT_EQ(named(22), "3 1 rotation rate");
    EXPECT_EQ(named(23), "4 0 count");
    EXPECT_EQ(named(24), "4 1 id");
    EXPECT_EQ(named(30), "4 1 speed");
    EXPECT_TRUE(heard.clamps.empty());
}

TEST_F(LoaderTest, AnObserverHearsWhereTheReadFailed) {
    // A token is what the reader takes, not a word between blanks. For the sign index 0.5 it takes
    // 0 as the index, and the failing token begins at ".5", in the middle of the word. In the last
    // case only white space is left, so the failure stands at the very end of the file and the
    // remaining text is empty.
    const struct {
        const char* name;
        std::string content;
        std::string failedAt;  // the text from the failing token to the end of the file
    } cases[] = {
        {"bad token in lane 2", Scenario{.lanes = "2 0 0 100 10 0 x 100 10"}.text(), "x 100 10\n" + Scenario{}.signs + "\n" + workedCar + "\n" + Scenario{}.vehicles + "\n"},
        {"sign index with a fraction", Scenario{.signs = "1 0.5 1 1 1"}.text(), ".5 1 1 1\n" + workedCar + "\n" + Scenario{}.vehicles + "\n"},
        {"file ends inside bus", "200 1 0 0 100 10 0 " + workedCar + " 1 bus 50 5 2 -1 0  \n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Heard heard = hear(c.content);
        EXPECT_NE(heard.error, "");
        const auto failed = std::find_if(heard.tokens.begin(), heard.tokens.end(),
                                         [](const Heard::Token& t) { return t.end == -1; });
        ASSERT_NE(failed, heard.tokens.end());
        // substr accepts a start equal to the size and then gives an empty string; a start beyond
        // that would throw, so an offset outside the file fails the test too.
        EXPECT_EQ(c.content.substr(static_cast<std::size_t>(failed->begin)), c.failedAt);
    }
}

// Where a field's token sits in its section and the bounds it is pulled to.
enum class Section { Lane, Car, Vehicle };

// One row for each field that is pulled to bounds. The texts below and above replace a token in
// the file, hence strings and not numbers, and get fetches the stored value from the loaded world.
// It is a plain function pointer, so the lambdas in the table cannot capture anything.
struct ClampField {
    const char* name;
    Section section;
    // Counts from 0 and leaves out the list's count. In a vehicle record the id is token 0, so
    // location x is 1 and speed is 6.
    int token;  // within the record
    // Both bounds are inclusive: a value equal to one of them is kept and not reported as clamped.
    double lo;
    double hi;
    const char* below;
    const char* above;
    double (*get)(const Processor&);
};

// Names the field in test output instead of dumping the struct's bytes.
void PrintTo(const ClampField& field, std::ostream* out) { *out << field.name; }

// This helper and the next two return references into the Processor, which therefore has to live
// as long as the result is used. The lane and vehicle helpers take the first entry and throw if
// the list is empty.
const Car& carOf(const Processor& p) { return TestAccess::car(p); }
const Lane& laneOf(const Processor& p) { return TestAccess::road(p).getLanes().at(0); }
const Vehicle& vehicleOf(const Processor& p) { return TestAccess::vehicles(p).at(0); }

// The outside values mix near misses such as 1000.001 with far ones such as 1e9. Vehicle tokens 4
// and 5, the heading, are absent because they are normalized instead of clamped, which has its own
// test below.
const ClampField clampFields[] = {
    {"lane location.x", Section::Lane, 0, 0, 1000, "-5", "2000", [](const Processor& p) { return laneOf(p).getLocation().x; }},
    {"lane location.y", Section::Lane, 1, 0, 1000, "-0.5", "1000.5", [](const Processor& p) { return laneOf(p).getLocation().y; }},
    {"lane direction.x", Section::Lane, 2, 0, 1000, "-1", "1e9", [](const Processor& p) { return laneOf(p).getDirection().x; }},
    {"lane direction.y", Section::Lane, 3, 0, 1000, "-1", "2000", [](const Processor& p) { return laneOf(p).getDirection().y; }},

    {"car location.x", Section::Car, 0, 0, 1000, "-1", "1001", [](const Processor& p) { return carOf(p).getLocation().x; }},
    {"car location.y", Section::Car, 1, 0, 1000, "-1e9", "1e9", [](const Processor& p) { return carOf(p).getLocation().y; }},
    {"car direction.x", Section::Car, 2, 0, 1000, "-1", "5000", [](const Processor& p) { return TestAccess::heading(carOf(p)).x; }},
    {"car direction.y", Section::Car, 3, 0, 1000, "-0.25", "1000.001", [](const Processor& p) { return TestAccess::heading(carOf(p)).y; }},
    {"destination x", Section::Car, 4, 0, 1000, "-3", "1234", [](const Processor& p) { return carOf(p).getDestination().point.x; }},
    {"destination y", Section::Car, 5, 0, 1000, "-3", "1234", [](const Processor& p) { return carOf(p).getDestination().point.y; }},
    {"destination size", Section::Car, 6, 1, 3, "0", "3.5", [](const Processor& p) { return carOf(p).getDestination().size; }},
    {"size", Section::Car, 7, 1, 3, "0.99", "4", [](const Processor& p) { return TestAccess::parameters(carOf(p)).size; }},
    {"visibleRange", Section::Car, 8, 5, 100, "1", "500", [](const Processor& p) { return TestAccess::parameters(carOf(p)).visibleRange; }},
    {"minSpeed", Section::Car, 9, 0.01, 1, "0", "1.5", [](const Processor& p) { return TestAccess::parameters(carOf(p)).minSpeed; }},
    {"forwardMaxSpeed", Section::Car, 10, 0.1, 2, "0.05", "3", [](const Processor& p) { return TestAccess::parameters(carOf(p)).forwardMaxSpeed; }},
    {"reverseMaxSpeed", Section::Car, 11, 0.1, 2, "-1", "2.01", [](const Processor& p) { return TestAccess::parameters(carOf(p)).reverseMaxSpeed; }},
    {"forwardAccelerationRate", Section::Car, 12, 0.01, 1, "0.001", "2", [](const Processor& p) { return TestAccess::parameters(carOf(p)).forwardAccelerationRate; }},
    {"reverseAccelerationRate", Section::Car, 13, 0.01, 1, "-1", "1.1", [](const Processor& p) { return TestAccess::parameters(carOf(p)).reverseAccelerationRate; }},
    {"decelerationRate", Section::Car, 14, 0.01, 1, "0", "9", [](const Processor& p) { return TestAccess::parameters(carOf(p)).decelerationRate; }},
    {"rotationRate", Section::Car, 15, 0.01, 1, "-0.5", "3.14", [](const Processor& p) { return TestAccess::parameters(carOf(p)).rotationRate; }},

    {"vehicle location.x", Section::Vehicle, 1, 0, 1000, "-50", "1000.01", [](const Processor& p) { return vehicleOf(p).getLocation().x; }},
    {"vehicle location.y", Section::Vehicle, 2, 0, 1000, "-1", "2000", [](const Processor& p) { return vehicleOf(p).getLocation().y; }},
    {"vehicle size", Section::Vehicle, 3, 1, 3, "0.5", "10", [](const Processor& p) { return TestAccess::size(vehicleOf(p)); }},
    {"vehicle speed", Section::Vehicle, 6, 0, 2, "-1", "5", [](const Processor& p) { return TestAccess::speed(vehicleOf(p)); }},
};

// Each row of clampFields becomes a test of its own, so a failure names the field and the other
// rows still run.
class ClampTest : public LoaderTest, public ::testing::WithParamInterface<ClampField> {
protected:
    // The worked example with one token of one record replaced.
    static std::string with(const ClampField& field, const std::string& value) {
        Scenario scenario;
        // Points at the section to edit. The text in head is the list's count, which is cut off
        // before the tokens are numbered and put back afterwards; the car has no count, so its
        // head stays empty.
        std::string* record = nullptr;
        std::string head;
        switch (field.section) {
            case Section::Lane:
                record = &scenario.lanes;
                head = "1 ";
                break;
            case Section::Car:
                record = &scenario.car;
                break;
            case Section::Vehicle:
                record = &scenario.vehicles;
                head = "1 ";
                break;
        }
        std::istringstream in(record->substr(head.size()));
        std::vector<std::string> tokens;
        for (std::string token; in >> token;) tokens.push_back(token);
        // Throws for a token number outside the record instead of writing past the end. For
        // vehicle speed, token 6 with "-1" turns the record into "1 bus 50 5 2 -1 0 -1".
        tokens.at(field.token) = value;
        *record = head;
        // The blank left after the last token does no harm, since the reader skips white space.
        for (const std::string& token : tokens) *record += token + " ";
        return scenario.text();
    }

    // Seventeen significant digits are enough for a double to come back unchanged: 0.1 is written
    // as 0.10000000000000001 and reads as the same value. The stream's default of six digits could
    // miss a bound by rounding.
    static std::string exactly(double value) {
        std::ostringstream out;
        out << std::setprecision(17) << value;
        return out.str();
    }
};

TEST_P(ClampTest, PullsValuesToTheNearestBoundAndKeepsTheBoundsThemselves) {
    const ClampField& field = GetParam();
    const double middle = (field.lo + field.hi) / 2;
    // Five readings per field. For destination size, with bounds 1 and 3, "0" is stored as 1, the
    // values 1, 2 and 3 stay, and "3.5" is stored as 3.
    const struct {
        std::string token;
        double stored;
    } values[] = {
        {field.below, field.lo},
        {exactly(field.lo), field.lo},
        {exactly(middle), middle},
        {exactly(field.hi), field.hi},
        {field.above, field.hi},
    };
    for (const auto& value : values) {
        EXPECT_EQ(field.get(load(with(field, value.token))), value.stored) << "read " << value.token;
        // An observer hears of the value only when it was pulled in, with both values.
        const Heard heard = hear(with(field, value.token));
        // Parsing the same text again gives the number the observer should report. Comparing it
        // with the stored value also tells whether a clamp is due, so the table needs no flag for
        // that.
        const double read = std::stod(value.token);
        if (read == value.stored) {
            EXPECT_TRUE(heard.clamps.empty()) << "read " << value.token;
        } else {
            // Exactly one clamp also proves that the other fields of the worked example lie within
            // their bounds.
            ASSERT_EQ(heard.clamps.size(), 1u) << "read " << value.token;
            EXPECT_EQ(heard.clamps[0].read, read);
            EXPECT_EQ(heard.clamps[0].kept, value.stored);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryClampedField, ClampTest, ::testing::ValuesIn(clampFields),
                         [](const ::testing::TestParamInfo<ClampField>& info) {
                             // The framework accepts only letters, digits and underscores in a
                             // parameter's name, and the names have to differ. "lane location.x"
                             // becomes "lane_location_x".
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // The cast is needed because std::isalnum is undefined for
                                 // negative values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_F(LoaderTest, LaneClampsEachComponentOnItsOwn) {
    // One component below and one above in the location, and one good and one bad in the
    // direction: the good 10 must survive its neighbour being pulled to 0.
    const Processor processor = load(Scenario{.lanes = "1 -5 2000 10 -1"}.text());
    const Lane& lane = laneOf(processor);
    EXPECT_EQ(lane.getLocation().x, 0);
    EXPECT_EQ(lane.getLocation().y, 1000);
    EXPECT_EQ(lane.getDirection().x, 10);
    EXPECT_EQ(lane.getDirection().y, 0);
}

TEST_F(LoaderTest, CarHeadingIsClampedButNotNormalized) {
    const struct {
        const char* dx;
        const char* dy;
        Vector2 heading;
    } cases[] = {{"-1", "0", {0, 0}}, {"3", "4", {3, 4}}, {"-3", "0.5", {0, 0.5}}};
    for (const auto& c : cases) {
        Scenario scenario;
        scenario.car = "5 5 "s + c.dx + " " + c.dy + " 90 5 2 2 30 0.1 1 0.5 0.1 0.1 0.2 0.1";
        // The Processor is a temporary that ends with this statement, so the heading is copied
        // into a local here; a reference into the car would dangle.
        const Vector2 heading = TestAccess::heading(carOf(load(scenario.text())));
        EXPECT_EQ(heading.x, c.heading.x) << c.dx << " " << c.dy;
        EXPECT_EQ(heading.y, c.heading.y) << c.dx << " " << c.dy;
    }
}

TEST_F(LoaderTest, VehicleHeadingIsNormalizedButNotClamped) {
    // The heading (-3000, 4000) has length 5000 and becomes (-0.6, 0.8); clamping first would have
    // given (0, 1000) and thus (0, 1). Squaring 3e200 overflows to infinity and squaring 1e-200
    // underflows to zero, so a length taken from plain squares would fail in the last three rows.
    const struct {
        const char* dx;
        const char* dy;
        Vector2 heading;
    } cases[] = {
        {"3", "4", {0.6, 0.8}},
        {"-2", "0", {-1, 0}},
        {"0", "-0.5", {0, -1}},
        {"-3000", "4000", {-0.6, 0.8}},
        // Squared lengths beyond the double range either way still give a unit heading.
        {"3e200", "4e200", {0.6, 0.8}},
        {"-1e-200", "0", {-1, 0}},
        {"0", "4e-320", {0, 1}},
    };
    for (const auto& c : cases) {
        const Processor processor = load(Scenario{.vehicles = "1 v 50 5 2 "s + c.dx + " " + c.dy + " 1"}.text());
        const Vector2 heading = TestAccess::heading(vehicleOf(processor));
        // Normalizing divides and may round in the last place, so nearly equal doubles pass here,
        // unlike in the clamp tests.
        EXPECT_DOUBLE_EQ(heading.x, c.heading.x) << c.dx << " " << c.dy;
        EXPECT_DOUBLE_EQ(heading.y, c.heading.y) << c.dx << " " << c.dy;
    }
}

TEST_F(LoaderTest, ZeroVehicleHeadingIsKeptAndTheVehicleStandsStill) {
    // A zero heading has no length to divide by; dividing regardless would give NaN. The vehicle
    // is given speed 2, so it is the heading alone that keeps it in place.
    Processor processor = load(Scenario{.timeLimit = "5", .vehicles = "1 parked 20 5 2 0 0 2"}.text());
    const Vector2 heading = TestAccess::heading(vehicleOf(processor));
    EXPECT_EQ(heading.x, 0);
    EXPECT_EQ(heading.y, 0);

    int ticks = 0;
    std::vector<double> seenAt;
    // The callback runs once per tick and touches no controls. With the time limit of 5 it is
    // called five times, and it notes where the vehicle is seen each time.
    EXPECT_TRUE(processor.run(
        [&](State& state) {
            ++ticks;
            for (const Vehicle& v : state.getVisibleVehicles()) seenAt.push_back(v.getLocation().x);
            return true;
        },
        std::chrono::milliseconds(0)));
    EXPECT_EQ(ticks, 5);
    // Parentheses make this five elements of 20; braces would make a list of the two elements 5
    // and 20.
    EXPECT_EQ(seenAt, (std::vector<double>(5, 20)));
    EXPECT_EQ(vehicleOf(processor).getLocation().x, 20);
    EXPECT_EQ(vehicleOf(processor).getLocation().y, 5);
}

TEST_F(LoaderTest, SignValuesAreTakenAsRead) {
    // The kind is read as 64 bits and then cut to a signed 32-bit number: 4294967297 is 2^32 + 1
    // and leaves 1, 4294967295 leaves -1, and 2147483648 leaves the smallest value. The unsigned
    // index turns -1 into its maximum. Location and value are stored without bounds.
    const struct {
        const char* record;
        std::uint64_t index;
        std::int32_t kind;
        double location;
        double value;
    } cases[] = {
        {"5 1 3.5 60", 5, 1, 3.5, 60},  // names a lane that does not exist: still accepted
        {"0 4294967297 0 0", 0, 1, 0, 0},
        {"0 4294967295 0 0", 0, -1, 0, 0},
        {"0 2147483648 0 0", 0, std::numeric_limits<std::int32_t>::min(), 0, 0},
        {"-1 0 -7.25 -1e9", std::numeric_limits<std::uint64_t>::max(), 0, -7.25, -1e9},
    };
    for (const auto& c : cases) {
        const Processor processor = load(Scenario{.signs = "1 "s + c.record}.text());
        const std::vector<TrafficSign> signs = TestAccess::road(processor).getTrafficSigns();
        ASSERT_EQ(signs.size(), 1u) << c.record;
        EXPECT_EQ(signs[0].getIndex(), c.index) << c.record;
        EXPECT_EQ(signs[0].getType(), c.kind) << c.record;
        EXPECT_EQ(signs[0].getLocation(), c.location) << c.record;
        EXPECT_EQ(TestAccess::value(signs[0]), c.value) << c.record;
    }
}

TEST_F(LoaderTest, TimeLimitIsTakenAsRead) {
    // Negative, zero and the largest 32-bit value pass unchanged; one more than the largest is
    // refused, as messageCases shows.
    for (const std::int32_t limit : {-5, 0, 2147483647}) {
        const Processor processor = load(Scenario{.timeLimit = std::to_string(limit)}.text());
        EXPECT_EQ(TestAccess::timeLimit(processor), limit);
    }
}

TEST_F(LoaderTest, ZeroCountsGiveEmptyLists) {
    const Processor processor = load(Scenario{.lanes = "0", .signs = "0", .vehicles = "0"}.text());
    EXPECT_TRUE(TestAccess::road(processor).getLanes().empty());
    EXPECT_TRUE(TestAccess::road(processor).getTrafficSigns().empty());
    EXPECT_TRUE(TestAccess::vehicles(processor).empty());
    // The car stands between the empty lists, so its correct x shows that a count of 0 uses up
    // just its own token.
    EXPECT_EQ(carOf(processor).getLocation().x, 5);
}

TEST_F(LoaderTest, CountsOfOneHundredAreAccepted) {
    // The limit itself passes for all three lists; 101 is refused in messageCases. The repeated id
    // "v" does no harm.
    const Processor processor = load(Scenario{.lanes = records(100, "0 0 100 10"),
                                              .signs = records(100, "0 1 3 60"),
                                              .vehicles = records(100, "v 50 5 2 -1 0 0.5")}
                                         .text());
    EXPECT_EQ(TestAccess::road(processor).getLanes().size(), 100u);
    EXPECT_EQ(TestAccess::road(processor).getTrafficSigns().size(), 100u);
    EXPECT_EQ(TestAccess::vehicles(processor).size(), 100u);
}

TEST_F(LoaderTest, ListsKeepScenarioOrderAndDuplicates) {
    // Ids are not keys: the two twins stay separate entries, told apart by their locations.
    const Processor processor = load(
        Scenario{.signs = "2 0 1 3 60 0 2 3 30", .vehicles = "3 twin 1 1 1 1 0 0 twin 2 2 1 1 0 0 solo 3 3 1 1 0 0"}
            .text());
    const std::vector<TrafficSign> signs = TestAccess::road(processor).getTrafficSigns();
    ASSERT_EQ(signs.size(), 2u);
    EXPECT_EQ(signs[0].getType(), 1);
    EXPECT_EQ(signs[1].getType(), 2);
    const std::vector<Vehicle>& vehicles = TestAccess::vehicles(processor);
    ASSERT_EQ(vehicles.size(), 3u);
    EXPECT_EQ(TestAccess::id(vehicles[0]), "twin");
    EXPECT_EQ(TestAccess::id(vehicles[1]), "twin");
    EXPECT_EQ(vehicles[1].getLocation().x, 2);
    EXPECT_EQ(TestAccess::id(vehicles[2]), "solo");
}

TEST_F(LoaderTest, ShortLaneListReadsTheFollowingSectionsOutOfStep) {
    // Three lanes announced, two given: the third takes the sign count and the car's first
    // three numbers, the car's fourth number (0) serves as the sign count, and the car record
    // then runs into the vehicle's id.
    Scenario scenario{.lanes = "3 1 1 1 1 2 2 2 2"};
    // The parse calls continue from where the one before stopped, so they have to come in file
    // order, and one Loader reads its file once.
    Loader loader(write(scenario.text()));
    EXPECT_EQ(loader.parseTimeLimit(), 200);
    const std::vector<Lane> lanes = loader.parseLanes();
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_EQ(lanes[2].getLocation().x, 0);
    EXPECT_EQ(lanes[2].getLocation().y, 5);
    EXPECT_EQ(lanes[2].getDirection().x, 5);
    EXPECT_EQ(lanes[2].getDirection().y, 1);

    EXPECT_TRUE(loader.parseTrafficSigns().empty());
    // After the shift twelve car tokens are left. The vehicle count serves as the thirteenth, and
    // "bus" fails as the fourteenth of sixteen.
    EXPECT_EQ(errorOf(scenario.text()), "Cannot parse car");
}

TEST_F(LoaderTest, LayoutAndTheEndOfTheFileAreFree) {
    const std::string oneLine = "200 1 0 0 100 10 0 " + workedCar + " 1 bus 50 5 2 -1 0 0.5";
    // Line ends count as white space and nothing after the last counted vehicle is read, so notes
    // or spare records may follow it.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"one line without final newline", oneLine},
        {"CRLF line ends", "200\r\n1 0 0 100 10\r\n0\r\n" + workedCar + "\r\n1 bus 50 5 2 -1 0 0.5\r\n"},
        {"records split over lines and tabs", "200\n1\n0 0\n100\t10 0\n\n5 5 1\t0 90 5 2 2 30\n0.1 1 0.5 0.1 0.1 0.2 "
                                              "0.1 1 bus\n50 5 2 -1 0 0.5"},
        {"tokens after the last vehicle", oneLine + "\n# comment 1 2 x \x01 100 -5\n"},
        {"more vehicles after the counted ones", oneLine + " car2 1 2 3 4 5 6"},
    };
    // The checks look at the first value, the last car value and the last vehicle value. A reader
    // that slipped by one token along the way would get at least the later ones wrong.
    for (const auto& c : cases) {
        const Processor processor = load(c.content);
        EXPECT_EQ(TestAccess::timeLimit(processor), 200) << c.name;
        ASSERT_EQ(TestAccess::vehicles(processor).size(), 1u) << c.name;
        EXPECT_EQ(TestAccess::speed(vehicleOf(processor)), 0.5) << c.name;
        EXPECT_EQ(TestAccess::parameters(carOf(processor)).rotationRate, 0.1) << c.name;
    }
}

}  // namespace
}  // namespace roadsim
