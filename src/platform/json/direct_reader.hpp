#pragma once
// A direct reader of well-formed JSON texts: it builds the very value the
// library's parser builds (the same value types, integers that overflow read
// as doubles, the last of repeated keys kept) while scanning the text in place,
// which takes a fraction of the library's time. It refuses whatever it does not
// take (malformed text, nesting deeper than MAX_JSON_DEPTH, a number too large
// for a double) without saying why: the caller then asks the library for a
// description. Every text that read_by_library() takes, it takes too.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"

namespace orvo::json {

// The deepest nesting of arrays and objects either reader takes.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// The parts of a JSON text a reader is to build: whatever lies outside them is
// read and checked all the same, but not built. Code that reads a value built
// so must read nothing outside the parts.
struct JsonParts {
  enum class Kind { Whole, Object, Array };
  Kind kind = Kind::Whole;
  // Object: the members built, each with the parts of its value; the other
  // members are left out.
  std::vector<std::pair<std::string_view, const JsonParts*>> members;
  // Array: the parts of each element; with `first_only`, the elements after
  // the first are left null.
  const JsonParts* elements = nullptr;
  bool first_only = false;
};
// An object or array where the parts expect the other kind is built empty.

// A value built whole.
inline const JsonParts WHOLE_JSON{};

std::optional<Json> read_directly(std::string_view text, const JsonParts& parts = WHOLE_JSON);

// A value built whole, with the keys of a top-level object added to
// `top_level_keys` in order of appearance, repeated keys included (also when
// the text is then refused).
std::optional<Json> read_directly(std::string_view text, std::vector<std::string>& top_level_keys);

}  // namespace orvo::json
