#pragma once
// The scenario families, one file each; Family::all() lists them in this order.

#include "scenario/family.hpp"

namespace roadsim {

Family oncomingFamily();
Family overtakeFamily();
Family signsFamily();
Family creepFamily();
Family parkingFamily();
Family crossingFamily();

}  // namespace roadsim
