#pragma once

#include <string>
#include <string_view>

#include "protocol/secrets.hpp"

namespace orvo {

// Masks the first occurrence of each credential word ("token", "wstoken",
// "password", ASCII case ignored) and what follows it up to the next line
// feed, space, quotation mark or ampersand.
std::string redact(std::string_view text);

// The request's own secrets masked by value (RequestSecrets::mask), then the
// credential words as above.
std::string redact(std::string_view text, const RequestSecrets& secrets);

}  // namespace orvo
