#pragma once
// Reads one JSON text into a value. Refuses texts nested deeper than
// MAX_JSON_DEPTH arrays or objects, invalid UTF-8, a byte-order mark and
// anything but JSON whitespace around the one value.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/expected.hpp"
#include "platform/json/direct_reader.hpp"
#include "platform/json/json.hpp"

namespace orvo::json {

// Called once with each key of the top-level object, in order of appearance
// (repeated keys included); returning false fails the reading with `failure`,
// unless a fault earlier in the text fails it first.
struct TopLevelKeyObserver {
  std::function<bool(const std::string& key)> on_key;
  std::string failure;
};

// The failure is a description of what was wrong, for messages: the kind of
// fault and where it is (as the library's parser words it), never bytes of the
// text, which may hold secrets. Texts are read by a direct reader of our own;
// only a text it refuses goes to the library's parser, which finds the
// description without building anything, so the value and the description are
// always those of read_by_library().
Expected<Json, std::string> read(std::string_view text, TopLevelKeyObserver* observer = nullptr);

// As read(), building only `parts` of a well-formed text.
Expected<Json, std::string> read_parts(std::string_view text, const JsonParts& parts);

// The same reading done by the library's parser alone, building the value as
// it goes: the reference for read().
Expected<Json, std::string> read_by_library(std::string_view text, TopLevelKeyObserver* observer = nullptr);

}  // namespace orvo::json
