#pragma once
// Grade records of one course from a gradereport_user_get_grade_items reply.

#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace orvo {

// CourseGradeRecord objects (course view) for the visible grade items, in order.
std::vector<Json> course_grade_items(const Json& reply, const Json& course);
// Grade DashboardItems (kind "grade") for the visible grade items, in order.
std::vector<Json> published_grade_items(const Json& reply, const Json& course);
// Drops every record whose non-empty text `entity_key` an earlier record already had.
std::vector<Json> deduplicate_grade_records(std::vector<Json> records);
// The grade text of one grade item (formatted texts first, then raw numbers), or null.
Json normalized_grade_display(const Json& grade_item);
// The text of a raw grade value; `value` is null when the key is missing.
// Numbers as the JSON writer writes them; strings only when they read as a
// finite decimal number (returned trimmed, as written).
std::optional<std::string> numeric_grade_text(const Json* value);

}  // namespace orvo
