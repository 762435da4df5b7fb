#pragma once
// Limits and small readers shared by the dashboard refresh, its
// per-course stages and the course view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"

namespace orvo {

// Most heavy courses of one refresh; also the course count above which the
// window rotates and the step of the heavy-course cursor.
inline constexpr std::size_t MAX_HEAVY_COURSES = 12;
// Most LMS calls of one stage outstanding at once.
inline constexpr std::size_t STAGE_CALLS_IN_FLIGHT = 4;
// Most announcements the content stage keeps, and most discussions one
// course's forum search gathers before it stops calling.
inline constexpr std::size_t MAX_ANNOUNCEMENTS = 20;
// Most resources the content stage and the course view keep.
inline constexpr std::size_t MAX_RESOURCES = 30;

// The integer value of `record[key]`: a JSON integer in the signed 64-bit
// range; none for a missing key, a record that is not an object, or any
// other value.
inline std::optional<std::int64_t> integer_field(const Json& record, std::string_view key) {
  const Json* value = fields::find(record, key);
  return value ? json_i64(*value) : std::nullopt;
}

// Whether `record[key]` is the JSON value true.
inline bool is_true_field(const Json& record, std::string_view key) {
  const Json* value = fields::find(record, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The items as one JSON list, in order.
inline Json json_list(std::vector<Json> items) {
  Json list = Json::array();
  for (Json& item : items) list.push_back(std::move(item));
  return list;
}

}  // namespace orvo
