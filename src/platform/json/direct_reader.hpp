#pragma once
// A direct reader of well-formed JSON texts: it builds the very value the
// library's parser builds (the same value types, integers that overflow read
// as doubles, the last of repeated keys kept) while scanning the text in place,
// which takes a fraction of the library's time. It refuses whatever it does not
// take (malformed text, nesting deeper than MAX_JSON_DEPTH, a number it cannot
// read exactly) without saying why: the caller then asks the library.

#include <optional>
#include <string_view>

#include "platform/json/json.hpp"

namespace orvo::json {

std::optional<Json> read_directly(std::string_view text);

}  // namespace orvo::json
