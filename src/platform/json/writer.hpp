#pragma once
// Our compact JSON writer: the only producer of bytes the process writes or measures.
// Strings get only the escapes JSON requires, integers are decimal, doubles are the
// shortest digits that read back to the same value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace orvo::json {

// Appends the compact text of `value` to `out`. Returns an error text when the
// value cannot be written (a non-finite number); `out` then holds a partial text.
std::optional<std::string> write(const Json& value, std::string& out);

// The compact text of `value`; a value that cannot be written gives "null" for
// the offending number (callers that must know use write()).
std::string to_text(const Json& value);

// The byte count of the compact text of `value`, without building it. When
// `error` is given it receives the error text of a value that cannot be written.
std::size_t size(const Json& value, std::optional<std::string>* error = nullptr);

// A string as the writer writes it, for records written field by field.
void write_string(std::string_view text, std::string& out);

}  // namespace orvo::json
