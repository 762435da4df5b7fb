#pragma once
// The one JSON value type: objects keep their keys in ascending byte order.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace orvo {

using Json = nlohmann::json;

// The signed 64-bit integer a JSON value holds, if it is a JSON integer in that
// range (nlohmann keeps non-negative integers as unsigned).
inline std::optional<std::int64_t> json_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace orvo
