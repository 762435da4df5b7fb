#pragma once
// The standard reason phrases of HTTP status codes.

#include <string_view>

namespace orvo::http {

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or
// "<unknown status code>" for a code without one.
std::string_view standard_reason_phrase(unsigned status);

}  // namespace orvo::http
