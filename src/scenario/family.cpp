/*
 * Keeps the list of scenario families and turns a family, a seed and named values into a scenario.
 * generate() lays the given values over the defaults, checks them and passes them on by position.
 * The generators read them by index and cast whole ones straight to integers, relying on the
 * checks made here.
 */
#include "scenario/family.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "scenario/families/families.hpp"
#include "scenario/writer.hpp"

namespace roadsim {

Family::Family(std::string name, std::string summary, std::vector<Parameter> parameters,
               Generator generator)
    : name(std::move(name)), summary(std::move(summary)), parameters(std::move(parameters)),
      generator(generator) {}

const std::vector<Family>& Family::all() {
    // Built once, on the first call; find() returns pointers into it, so it must not change
    // afterwards.
    static const std::vector<Family> families{
        oncomingFamily(), overtakeFamily(), signsFamily(), creepFamily(), parkingFamily(),
        crossingFamily(),
    };
    return families;
}

const Family* Family::find(std::string_view name) {
    const auto& families = all();
    const auto found = std::find_if(families.begin(), families.end(),
                                    [name](const Family& f) { return f.getName() == name; });
    return found == families.end() ? nullptr : &*found;
}

Processor Family::generate(std::uint64_t seed, const Values& values) const {
    // Starts as the defaults in the order of the parameters, so a given value only replaces its
    // slot.
    std::vector<double> chosen;
    chosen.reserve(parameters.size());
    for (const Parameter& p : parameters) chosen.push_back(p.defaultValue);
    // The map is sorted, so of several bad values the first by name is reported.
    for (const auto& [key, value] : values) {
        // clang before 16 cannot capture a structured binding.
        const auto p = std::find_if(parameters.begin(), parameters.end(),
                                    [&named = key](const Parameter& q) { return q.name == named; });
        if (p == parameters.end()) {
            std::string names;
            for (const Parameter& q : parameters) names += (names.empty() ? "" : ", ") + q.name;
            throw std::invalid_argument("the family " + name + " has no parameter " + key +
                                        " (it has " + names + ")");
        }
        // Written so that NaN fails too.
        if (!(p->min <= value && value <= p->max)) {
            throw std::invalid_argument(key + "=" + shortest(value) + " lies outside [" +
                                        shortest(p->min) + ", " + shortest(p->max) + "]");
        }
        // With lanes=2.5 the range [2, 4] holds, but floor gives 2 and the value is refused.
        if (p->whole && value != std::floor(value)) {
            throw std::invalid_argument(key + "=" + shortest(value) + " is not a whole number");
        }
        chosen[static_cast<std::size_t>(p - parameters.begin())] = value;
    }
    return generator(seed, chosen);
}

}  // namespace roadsim
