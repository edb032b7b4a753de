/*
 * Generates scenarios for the families in Family::all() over many seeds and checks that they are
 * usable, repeatable and shaped by their parameters. The round trip in expectSound is the core: a
 * generated Processor becomes text, the text goes through a scratch file to the linter and the
 * Loader, and expectSameWorld compares the world read back with the one generated. The first two
 * tests drive that helper, with default values and with parameters at their limits. The remaining
 * tests call generate directly and look at digests, car counts, refused values and single
 * parameters.
 */
#include "scenario/family.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "eval/lint.hpp"
#include "scenario/loader.hpp"
#include "scenario/random.hpp"
#include "scenario/writer.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_access.hpp"

namespace roadsim {
namespace {

constexpr std::uint64_t seedsPerFamily = 200;

// Every field the reader sets, compared exactly.
void expectSameWorld(const Processor& a, const Processor& b, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(TestAccess::timeLimit(a), TestAccess::timeLimit(b));
    const Road& ra = TestAccess::road(a);
    const Road& rb = TestAccess::road(b);
    // Fatal, because the loop below indexes b's lanes with a's count; signs and vehicles are
    // guarded alike. A failed ASSERT leaves only this helper, so the caller goes on with its own
    // checks.
    ASSERT_EQ(ra.getLanes().size(), rb.getLanes().size());
    for (std::size_t i = 0; i < ra.getLanes().size(); ++i) {
        EXPECT_EQ(ra.getLanes()[i].getLocation().x, rb.getLanes()[i].getLocation().x);
        EXPECT_EQ(ra.getLanes()[i].getLocation().y, rb.getLanes()[i].getLocation().y);
        EXPECT_EQ(ra.getLanes()[i].getDirection().x, rb.getLanes()[i].getDirection().x);
        EXPECT_EQ(ra.getLanes()[i].getDirection().y, rb.getLanes()[i].getDirection().y);
    }
    const auto sa = ra.getTrafficSigns();
    const auto sb = rb.getTrafficSigns();
    ASSERT_EQ(sa.size(), sb.size());
    for (std::size_t i = 0; i < sa.size(); ++i) {
        EXPECT_EQ(sa[i].getType(), sb[i].getType());
        EXPECT_EQ(sa[i].getIndex(), sb[i].getIndex());
        EXPECT_EQ(sa[i].getLocation(), sb[i].getLocation());
        EXPECT_EQ(TestAccess::value(sa[i]), TestAccess::value(sb[i]));
    }
    // One car is compared field by field. When a scenario has several, the others are compared
    // through the text in expectSound, as far as scenarioText writes them.
    const Car& ca = TestAccess::car(a);
    const Car& cb = TestAccess::car(b);
    EXPECT_EQ(ca.getLocation().x, cb.getLocation().x);
    EXPECT_EQ(ca.getLocation().y, cb.getLocation().y);
    EXPECT_EQ(TestAccess::heading(ca).x, TestAccess::heading(cb).x);
    EXPECT_EQ(TestAccess::heading(ca).y, TestAccess::heading(cb).y);
    EXPECT_EQ(ca.getDestination().point.x, cb.getDestination().point.x);
    EXPECT_EQ(ca.getDestination().point.y, cb.getDestination().point.y);
    EXPECT_EQ(ca.getDestination().size, cb.getDestination().size);
    EXPECT_EQ(TestAccess::parameters(ca), TestAccess::parameters(cb));
    const auto& va = TestAccess::vehicles(a);
    const auto& vb = TestAccess::vehicles(b);
    ASSERT_EQ(va.size(), vb.size());
    for (std::size_t i = 0; i < va.size(); ++i) {
        EXPECT_EQ(TestAccess::id(va[i]), TestAccess::id(vb[i]));
        EXPECT_EQ(va[i].getLocation().x, vb[i].getLocation().x);
        EXPECT_EQ(va[i].getLocation().y, vb[i].getLocation().y);
        EXPECT_EQ(TestAccess::size(va[i]), TestAccess::size(vb[i]));
        EXPECT_EQ(TestAccess::heading(va[i]).x, TestAccess::heading(vb[i]).x);
        EXPECT_EQ(TestAccess::heading(va[i]).y, TestAccess::heading(vb[i]).y);
        EXPECT_EQ(TestAccess::speed(va[i]), TestAccess::speed(vb[i]));
    }
}

// Generated, written, checked by the linter and read back by the program's own reader.
void expectSound(const Family& family, std::uint64_t seed, const Family::Values& values,
                 const ScratchDir& scratch) {
    const std::string where = family.getName() + " seed " + std::to_string(seed);
    const Processor world = family.generate(seed, values);
    const std::string text = scenarioText(world);
    // Calls that share a scratch directory share this file name. The text has to be written before
    // lint and Loader open the path, and one call has to finish before the next starts.
    scratch.write("input.txt", text);
    const std::string file = (scratch.path() / "input.txt").string();

    const LintReport report = lint(file);
    for (const Finding& f : report.findings) ADD_FAILURE() << where << ": " << formatFinding(file, f);
    EXPECT_FALSE(report.unreadable) << where;

    // The engine's own judgement of the start, asked directly too.
    for (std::size_t i = 0; i < world.carCount(); ++i) EXPECT_TRUE(world.isCarValid(i)) << where << " car " << i;

    const Processor read = Loader(file).load();
    expectSameWorld(world, read, where);
    // Equal fields show that reading kept the values; equal text also shows that writing the world
    // read back reproduces the file byte for byte.
    EXPECT_EQ(scenarioText(read), text) << where;
}

TEST(FamilyTest, EveryScenarioReadsBackExactlyIsLintCleanAndStartsSound) {
    const ScratchDir scratch;
    for (const Family& family : Family::all()) {
        for (std::uint64_t seed = 0; seed < seedsPerFamily; ++seed) expectSound(family, seed, {}, scratch);
        // Seeds far apart in the state, too.
        expectSound(family, ~std::uint64_t{0}, {}, scratch);
        expectSound(family, std::uint64_t{1} << 63, {}, scratch);
    }
}

// Moves one parameter at a time to its minimum and maximum while the others keep their defaults,
// then all to the maximum together. A family with two parameters, such as parking with bay and
// traffic, gets 2 * 2 * 40 + 40 = 200 scenarios.
TEST(FamilyTest, EveryParameterAtEitherEndStillGivesSoundScenarios) {
    const ScratchDir scratch;
    for (const Family& family : Family::all()) {
        for (const Family::Parameter& p : family.getParameters()) {
            for (const double value : {p.min, p.max}) {
                for (std::uint64_t seed = 0; seed < 40; ++seed) {
                    SCOPED_TRACE(p.name + "=" + shortest(value));
                    expectSound(family, seed, {{p.name, value}}, scratch);
                }
            }
        }
        // Everything at its largest at once: the most crowded scenario a family makes.
        Family::Values most;
        for (const Family::Parameter& p : family.getParameters()) most[p.name] = p.max;
        for (std::uint64_t seed = 0; seed < 40; ++seed) expectSound(family, seed, most, scratch);
    }
}

TEST(FamilyTest, TheSameSeedGivesTheSameScenarioAndSeedsDiffer) {
    for (const Family& family : Family::all()) {
        std::set<std::string> texts;
        for (std::uint64_t seed = 0; seed < 50; ++seed) {
            const std::string text = scenarioText(family.generate(seed));
            EXPECT_EQ(text, scenarioText(family.generate(seed))) << family.getName();
            texts.insert(text);
        }
        // Different seeds may happen to give the same text, so up to five repeats in 50 are
        // allowed.
        EXPECT_GE(texts.size(), 45u) << family.getName();
    }
}

// The same on every platform and standard library: a digest of each family's first scenarios,
// and the generator's first numbers, fixed here. The Windows build runs this test too.
TEST(FamilyTest, ScenariosAreTheSameEverywhere) {
    // Checking the raw generator first helps to place a failure: if these two numbers hold and a
    // digest below does not, look at the families or the writer.
    Random random(0);
    EXPECT_EQ(random.next(), 0xe220a8397b1dcdafu);
    EXPECT_EQ(random.next(), 0x6e789e6aa1b965f4u);

    const auto digest = [](const std::string& text) {
        std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
        // The cast matters because plain char is signed on some platforms: a byte such as 0xC3
        // would then widen with its upper bits set and change the digest. The product wraps modulo
        // 2^64, which is defined for unsigned types.
        for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        return h;
    };
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"oncoming", 0x1957ad549a8e814au}, {"overtake", 0xca8d174a882ec2b9u},
        {"signs", 0xd1db1936b7bf9f3fu},    {"creep", 0xe09082a8a20498a3u},
        {"parking", 0x1cd368a2616b06a1u},  {"crossing", 0x11fa589a798b6bbau}};
    // A new family makes this fail until it gets a digest in the list.
    ASSERT_EQ(expected.size(), Family::all().size());
    for (const auto& [name, value] : expected) {
        const Family* family = Family::find(name);
        ASSERT_NE(family, nullptr) << name;
        std::string all;
        for (std::uint64_t seed = 0; seed < 20; ++seed) all += scenarioText(family->generate(seed));
        EXPECT_EQ(digest(all), value) << name << ": 0x" << std::hex << digest(all);
    }
}

// The cars asked for; in the crossing, their ways (start to destination, straight) cross.
TEST(FamilyTest, SeveralCarsAreSetOnCrossingWays) {
    // Two segments meet when the ends of each lie on different sides of the other's line. For (0,
    // 0) to (2, 2) and (0, 2) to (2, 0), side gives 1 and -1, product -1, and the other way round
    // the signs differ too. The <= lets touching ends count, and points on one line give 0
    // throughout, so they count even when the segments lie apart.
    const auto cross = [](Vector2 a, Vector2 b, Vector2 c, Vector2 d) {
        const auto side = [](Vector2 p, Vector2 q, Vector2 r) {
            const double z = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
            return (z > 0) - (z < 0);
        };
        return side(a, b, c) * side(a, b, d) <= 0 && side(c, d, a) * side(c, d, b) <= 0;
    };
    // The last member is the number of cars expected, which can be less than the number asked for:
    // in the last case four cars on two lanes come out as two.
    const struct {
        const char* family;
        Family::Values values;
        std::size_t cars;
    } cases[] = {{"crossing", {}, 2}, {"crossing", {{"cars", 4}}, 4}, {"crossing", {{"cars", 3}}, 3},
                 {"overtake", {{"cars", 2}}, 2}, {"overtake", {{"cars", 4}, {"lanes", 4}}, 4},
                 {"overtake", {{"cars", 4}, {"lanes", 2}}, 2}};
    for (const auto& c : cases) {
        for (std::uint64_t seed = 0; seed < 50; ++seed) {
            const Processor world = Family::find(c.family)->generate(seed, c.values);
            ASSERT_EQ(world.carCount(), c.cars) << c.family;
            std::size_t crossings = 0;
            for (std::size_t i = 0; i < world.carCount(); ++i) {
                for (std::size_t j = i + 1; j < world.carCount(); ++j) {
                    const Car& a = world.carAt(i);
                    const Car& b = world.carAt(j);
                    crossings += cross(a.getLocation(), a.getDestination().point, b.getLocation(),
                                       b.getDestination().point);
                }
            }
            // In the crossing every south car's way crosses every east car's (a stream's own ways
            // lie on one line and count too); overtake only puts its cars side by side.
            if (std::string(c.family) == "crossing") {
                // With the cars split between the two streams as evenly as possible, the product
                // is the number of pairs from different streams: 1 * 1 = 1 for two cars, 2 * 1 = 2
                // for three and 2 * 2 = 4 for four.
                EXPECT_GE(crossings, (c.cars + 1) / 2 * (c.cars / 2)) << c.family << " seed " << seed;
            }
        }
    }
}

TEST(FamilyTest, ParametersOutsideTheirRangeOrUnknownAreRefused) {
    // Messages are matched as substrings, which leaves the text around them free. NaN compares
    // false with both bounds, so a check of the form value < min || value > max would let it pass.
    const struct {
        const char* family;
        const char* parameter;
        double value;
        const char* message;
    } cases[] = {
        {"oncoming", "density", 1.5, "density=1.5 lies outside [0, 1]"},
        {"oncoming", "density", -0.1, "density=-0.1 lies outside [0, 1]"},
        {"oncoming", "length", 70.5, "length=70.5 is not a whole number"},
        {"overtake", "lanes", 5, "lanes=5 lies outside [2, 4]"},
        {"parking", "lanes", 2, "the family parking has no parameter lanes (it has bay, traffic)"},
        {"creep", "distance", std::numeric_limits<double>::quiet_NaN(), "distance=nan lies outside"},
    };
    for (const auto& c : cases) {
        const Family* family = Family::find(c.family);
        ASSERT_NE(family, nullptr);
        try {
            family->generate(1, {{c.parameter, c.value}});
            ADD_FAILURE() << c.family << " " << c.parameter << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(Family::find("motorway"), nullptr);
}

TEST(FamilyTest, ParametersShapeTheScenario) {
    const Family& overtake = *Family::find("overtake");
    EXPECT_EQ(TestAccess::road(overtake.generate(3, {{"lanes", 4}})).getLanes().size(), 4u);
    const Family& signs = *Family::find("signs");
    EXPECT_EQ(TestAccess::road(signs.generate(3, {{"signs", 17}})).getTrafficSigns().size(), 17u);
    EXPECT_TRUE(TestAccess::vehicles(signs.generate(3, {{"density", 0}})).empty());
    const Family& creep = *Family::find("creep");
    const Processor short_ = creep.generate(5, {{"distance", 6}});
    const Car& car = TestAccess::car(short_);
    // The distance is a difference of two doubles and may be rounded, hence the tolerance.
    EXPECT_NEAR(car.getDestination().point.x - car.getLocation().x, 6, 1e-9);
    EXPECT_EQ(car.getDestination().size, 1);
}

}  // namespace
}  // namespace roadsim
