#pragma once
// UTF-8 checks for URL input: the parser works on bytes, but its input must be
// a string of Unicode scalar values.

#include <string>
#include <string_view>

namespace orvo::url {

bool is_valid_utf8(std::string_view bytes);

// Decodes as the Encoding Standard's UTF-8 decoder does (each maximal invalid
// subsequence becomes U+FFFD) and encodes the result again.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace orvo::url
