#pragma once

#include <string>
#include <string_view>

namespace orvo::text {

// The text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, so that it can be written into JSON.
std::string repair_utf8(std::string_view text);

}  // namespace orvo::text
