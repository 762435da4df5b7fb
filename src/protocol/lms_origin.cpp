// The fixed LMS origin, chosen at build time (CMake cache variable ORVO_LMS_ORIGIN).
#include "protocol/lms_origin.hpp"

#ifndef ORVO_LMS_ORIGIN_TEXT
#error "ORVO_LMS_ORIGIN_TEXT must be defined by the build"
#endif

namespace orvo {
const std::string_view FIXED_LMS_ORIGIN = ORVO_LMS_ORIGIN_TEXT;
}
