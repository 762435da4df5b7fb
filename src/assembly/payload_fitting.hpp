#pragma once
// Fitting dashboard and course payloads to their size limits: long texts are
// cut and list items dropped from the end, and each section that lost items is
// marked in the payload's `section_results`.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/json.hpp"

namespace orvo {

// Longest text kept in any string value of a payload, in characters.
inline constexpr std::size_t MAX_PAYLOAD_TEXT_CHARS = 2000;
// Size (compact JSON bytes) a single item list is trimmed to.
inline constexpr std::size_t LIST_TARGET_BYTES = 196'608;
// Size (compact JSON bytes) the whole payload is brought down to.
inline constexpr std::size_t MAX_PAYLOAD_BYTES = 1'835'008;

// Cuts every string value at any depth to MAX_PAYLOAD_TEXT_CHARS characters (keys untouched).
void clamp_payload_strings(Json& value);

// Drops elements from the end until the list's size is at most LIST_TARGET_BYTES
// (a quarter of the length at a time, one when fewer than 4). Returns whether it
// dropped any and the initial length (0 when it dropped nothing).
std::pair<bool, std::size_t> trim_array_to_target(Json& list);

// Sets `status` "partial" and `truncated` true in an existing section result.
void mark_section_truncated(Json& payload, std::string_view section);
// The same, and `available_count` = max(existing non-negative integer, count).
void mark_section_truncated_with_available(Json& payload, std::string_view section, std::size_t count);

// Items a builder left out at the end of a dashboard list because they could
// not survive its trimming to LIST_TARGET_BYTES (BoundedItemList), by the
// section the list is recorded under. Fitting counts them as the list's last
// elements and gives what it gives for the full list.
using OmittedItems = std::map<std::string, std::size_t, std::less<>>;

void fit_dashboard_payload(Json& payload, const OmittedItems& omitted = {});

// Items a builder left out at the end of a course list, and the bytes they
// would add to the list as compact JSON (texts cut, each with its comma).
struct OmittedTail {
  std::size_t items = 0;
  std::size_t bytes = 0;
};
using OmittedCourseItems = std::map<std::string, OmittedTail, std::less<>>;

// The course fitting measures the whole payload while its later lists are
// still untrimmed, so a list after the first, `grades`, may have items left
// out only with their bytes known; those of `grades` are not needed.
void fit_course_payload(Json& payload, std::size_t omitted_grades = 0);
void fit_course_payload(Json& payload, const OmittedCourseItems& omitted);

}  // namespace orvo
