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

// Called with each key of the top-level object, in order of appearance
// (repeated keys included); returning false fails the reading with `failure`.
struct TopLevelKeyObserver {
  std::function<bool(const std::string& key)> on_key;
  std::string failure;
};

// The failure is a description of what was wrong, for messages. Well-formed
// texts without an observer are read by a direct reader of our own; every
// other text, and every text it does not take, by the library's parser, so the
// value and the description are always the library's.
Expected<Json, std::string> read(std::string_view text, TopLevelKeyObserver* observer = nullptr);

// As read(), building only `parts` of a well-formed text (a text the direct
// reader does not take is built whole by the library's parser).
Expected<Json, std::string> read_parts(std::string_view text, const JsonParts& parts);

// The same reading done by the library's parser alone: the reference for read().
Expected<Json, std::string> read_by_library(std::string_view text, TopLevelKeyObserver* observer = nullptr);

}  // namespace orvo::json
