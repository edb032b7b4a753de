#pragma once
// A scenario family: a kind of road situation that makes a new scenario for every seed.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/processor.hpp"

namespace roadsim {

class Family {
public:
    struct Parameter {
        std::string name;
        double defaultValue;
        double min;
        double max;
        bool whole;  // only whole numbers
        std::string meaning;
    };
    // Parameter values by name; a parameter left out takes its default.
    using Values = std::map<std::string, double, std::less<>>;

    const std::string& getName() const { return name; }
    const std::string& getSummary() const { return summary; }
    const std::vector<Parameter>& getParameters() const { return parameters; }

    // The scenario for `seed`: the same family, values and seed give the same scenario on
    // every platform. Every scenario fits an 80 x 24 terminal, its car starts on a lane
    // touching no vehicle, and every value lies within what the reader keeps as written.
    // Throws std::invalid_argument naming a parameter this family does not have, or a value
    // outside its range or not whole where it must be.
    Processor generate(std::uint64_t seed, const Values& values = {}) const;

    // Every family, in the order they are listed.
    static const std::vector<Family>& all();
    // nullptr when there is none of that name.
    static const Family* find(std::string_view name);

    // A generator gets every parameter's value, in the order of `parameters`.
    using Generator = Processor (*)(std::uint64_t seed, const std::vector<double>& values);
    Family(std::string name, std::string summary, std::vector<Parameter> parameters,
           Generator generator);

private:
    std::string name;
    std::string summary;
    std::vector<Parameter> parameters;
    Generator generator;
};

}  // namespace roadsim
