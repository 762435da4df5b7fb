#pragma once
// A straightforward payload fitter that serialises the list or the whole
// payload again to judge every removal: the reference for the incremental one.
// Where items are dropped one at a time while the payload is over its limit,
// it searches by halving for the number of items left.

#include "platform/json/json.hpp"

namespace orvo::testing {

void remeasuring_fit_dashboard(Json& payload);
void remeasuring_fit_course(Json& payload);

}  // namespace orvo::testing
