#pragma once
// Reads one JSON text into a value. Refuses texts nested deeper than
// MAX_JSON_DEPTH arrays or objects, invalid UTF-8, a byte-order mark and
// anything but JSON whitespace around the one value.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/expected.hpp"
#include "platform/json/json.hpp"

namespace orvo::json {

inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// The failure is a description of what was wrong, for messages.
Expected<Json, std::string> read(std::string_view text);
// The same, calling `callback` for every parse event (see nlohmann's parser callbacks).
Expected<Json, std::string> read(std::string_view text, const Json::parser_callback_t& callback);

// True when the text nests no deeper than MAX_JSON_DEPTH (strings are skipped;
// the text need not be valid JSON otherwise).
bool within_depth(std::string_view text);

}  // namespace orvo::json
