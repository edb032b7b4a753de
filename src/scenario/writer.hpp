#pragma once
// Writes a world as a scenario file that the reader reads back as the same world.

#include <ostream>
#include <string>

#include "engine/processor.hpp"

namespace roadsim {

// The time limit, lanes, signs, cars and vehicles as they stand, one record a line (several cars
// in the form that opens with their count); a car's speed and controls are not part of a
// scenario. Reading the text gives every value back
// exactly, as long as each vehicle's heading is one that normalising leaves as it is.
void writeScenario(std::ostream& out, const Processor& world);
std::string scenarioText(const Processor& world);

// The shortest decimal text that reads back as the same double.
std::string shortest(double value);

}  // namespace roadsim
