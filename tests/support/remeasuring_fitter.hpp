#pragma once
// A straightforward payload fitter that serialises the list or the whole
// payload again after every removal: the reference for the incremental one.

#include "platform/json/json.hpp"

namespace orvo::testing {

void remeasuring_fit_dashboard(Json& payload);
void remeasuring_fit_course(Json& payload);

}  // namespace orvo::testing
