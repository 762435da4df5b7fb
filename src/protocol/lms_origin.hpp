#pragma once
// The one LMS origin the program talks to, compiled in.

#include <string_view>

namespace orvo {

// The fixed LMS origin: "https://" host [":" port], canonical, no trailing slash.
// Each executable defines it (lms_origin.cpp), with the origin its build chose.
extern const std::string_view FIXED_LMS_ORIGIN;

}  // namespace orvo
