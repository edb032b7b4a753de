// libFuzzer target: any bytes as a scenario file, read by the observed reader under the lint
// rules. Every finding must point inside the file, in order, in text fit for a terminal; the
// observed reader must accept what the plain reader accepts, read the same values, and refuse
// with the same message. Anything else traps.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/processor.hpp"
#include "engine/telemetry.hpp"
#include "eval/lint.hpp"
#include "scenario/loader.hpp"
#include "scratch_file.hpp"

namespace roadsim {

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

const std::string& scratchFile() { return fuzz::scratchFile("lint"); }


// The byte offset that a line and a column (both from 1, the column in bytes) name in `text`;
// nullopt when the line does not exist or the column lies past the line's end.
std::optional<std::size_t> offsetOf(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t start = 0;
    for (std::size_t l = 1; l < line; ++l) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) return std::nullopt;
        start = newline + 1;
    }
    const std::size_t lineEnd = std::min(text.find('\n', start), text.size());
    if (column < 1 || start + column - 1 > lineEnd) return std::nullopt;
    return start + column - 1;
}

bool hasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

bool same(double a, double b) { return a == b || (a != a && b != b); }
bool same(Vector2 a, Vector2 b) { return same(a.x, b.x) && same(a.y, b.y); }

// The plain reader's world against the world lint saw, value by value.
void checkSameWorld(const Processor& plain, const Processor& observed) {
    check(Telemetry::timeLimit(plain) == Telemetry::timeLimit(observed));
    const auto& lanes = Telemetry::road(plain).getLanes();
    const auto& otherLanes = Telemetry::road(observed).getLanes();
    check(lanes.size() == otherLanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        check(same(lanes[i].getLocation(), otherLanes[i].getLocation()));
        check(same(lanes[i].getDirection(), otherLanes[i].getDirection()));
    }
    const auto signs = Telemetry::road(plain).getTrafficSigns();
    const auto otherSigns = Telemetry::road(observed).getTrafficSigns();
    check(signs.size() == otherSigns.size());
    for (std::size_t i = 0; i < signs.size(); ++i) {
        check(signs[i].getType() == otherSigns[i].getType());
        check(signs[i].getIndex() == otherSigns[i].getIndex());
        check(same(signs[i].getLocation(), otherSigns[i].getLocation()));
    }
    const Car& car = Telemetry::car(plain);
    const Car& otherCar = Telemetry::car(observed);
    check(same(car.getLocation(), otherCar.getLocation()));
    check(same(Telemetry::heading(car), Telemetry::heading(otherCar)));
    check(same(car.getDestination().point, otherCar.getDestination().point));
    const auto& vehicles = Telemetry::vehicles(plain);
    const auto& otherVehicles = Telemetry::vehicles(observed);
    check(vehicles.size() == otherVehicles.size());
    for (std::size_t i = 0; i < vehicles.size(); ++i) {
        check(Telemetry::id(vehicles[i]) == Telemetry::id(otherVehicles[i]));
        check(same(vehicles[i].getLocation(), otherVehicles[i].getLocation()));
        check(same(Telemetry::heading(vehicles[i]), Telemetry::heading(otherVehicles[i])));
        check(same(Telemetry::speed(vehicles[i]), Telemetry::speed(otherVehicles[i])));
    }
}

}  // namespace

}  // namespace roadsim

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace roadsim;
    fuzz::writeScratchFile(scratchFile(), data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::optional<Processor> plain;
    std::string refusal;
    std::optional<Processor> observed;
    std::optional<LintReport> report;
    try {
        try {
            plain.emplace(Loader(scratchFile()).load());
        } catch (const std::runtime_error& error) {
            refusal = error.what();
        }
        const LoaderObserver quiet;
        try {
            observed.emplace(Loader(scratchFile(), &quiet).load());
        } catch (const std::runtime_error& error) {
            check(error.what() == refusal);
        }
        report.emplace(lint(scratchFile()));
    } catch (...) {
        __builtin_trap();
    }
    std::remove(scratchFile().c_str());

    check(plain.has_value() == observed.has_value());
    if (plain) checkSameWorld(*plain, *observed);
    check(report->unreadable == !plain.has_value());

    std::size_t last = 0;
    bool refusalFound = false;
    for (const Finding& finding : report->findings) {
        const std::optional<std::size_t> at = offsetOf(text, finding.line, finding.column);
        check(at.has_value());
        check(*at >= last);
        last = *at;
        check(!finding.message.empty() && !hasControlByte(finding.message));
        refusalFound = refusalFound || (!refusal.empty() && finding.message.starts_with(refusal));
    }
    check(refusal.empty() || refusalFound);
    return 0;
}
