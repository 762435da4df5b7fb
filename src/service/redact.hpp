#pragma once

#include <string>
#include <string_view>

namespace orvo {

// Masks the first occurrence of each credential word ("token", "wstoken",
// "password", ASCII case ignored) and what follows it up to the next line
// feed, space, quotation mark or ampersand.
std::string redact(std::string_view text);

}  // namespace orvo
