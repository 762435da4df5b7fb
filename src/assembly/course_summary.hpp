#pragma once
// The CourseSummary: the fixed-shape object by which every step knows an
// enrolled course.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace orvo {

// A CourseSummary: a JSON object with the keys entity_key, id, instructor,
// name and short_name, read leniently from one core_enrol_get_users_courses
// record (any JSON value).
Json course_summary(const Json& course);

// The names of the people array under `key` ("contacts", "teachers" or
// "instructors"), trimmed, non-blank ones joined with ", "; none when there are none.
std::optional<std::string> course_instructor(const Json& course, std::string_view key);

}  // namespace orvo
