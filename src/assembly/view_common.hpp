#pragma once
// Limits and the list helper shared by the dashboard refresh, its
// per-course stages and the course view.

#include <cstddef>
#include <utility>
#include <vector>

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

// The items as one JSON list, in order.
inline Json json_list(std::vector<Json> items) {
  Json list = Json::array();
  for (Json& item : items) list.push_back(std::move(item));
  return list;
}

}  // namespace orvo
