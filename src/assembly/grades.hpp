#pragma once
// Grade records of one course from a gradereport_user_get_grade_items reply.

#include <optional>
#include <string>
#include <vector>

#include "assembly/bounded_items.hpp"
#include "platform/json/direct_reader.hpp"
#include "platform/json/json.hpp"

namespace orvo {

// The grade records of one reply as the views use them: the first course
// total (is_total true) in full, and the other records as a list built only as
// far as payload fitting can keep it.
struct ListedGradeRecords {
  std::optional<Json> first_total;
  BoundedItemList listed;
};

// The parts of a gradereport_user_get_grade_items reply that the grade
// records are built from (and Moodle's error members): a reply read with only
// these parts gives the same records as the whole reply.
const json::JsonParts& grade_reply_parts();

// CourseGradeRecord objects (course view) for the visible grade items, in order.
std::vector<Json> course_grade_items(const Json& reply, const Json& course);
// Grade DashboardItems (kind "grade") for the visible grade items, in order.
std::vector<Json> published_grade_items(const Json& reply, const Json& course);
// The same records as course_grade_items and published_grade_items, split as
// the course view and the dashboard use them. `listed` is where the listed
// records go: an empty list, or one following a full list when they will be
// appended to a list already full (they are then only counted).
ListedGradeRecords listed_course_grade_items(const Json& reply, const Json& course);
ListedGradeRecords listed_published_grade_items(const Json& reply, const Json& course,
                                                BoundedItemList listed = BoundedItemList());
// Drops every record whose non-empty text `entity_key` an earlier record already had.
std::vector<Json> deduplicate_grade_records(std::vector<Json> records);
// The grade text of one grade item (formatted texts first, then raw numbers), or null.
Json normalized_grade_display(const Json& grade_item);
// The text of a raw grade value; `value` is null when the key is missing.
// Numbers as the JSON writer writes them; strings only when they read as a
// finite decimal number (returned trimmed, as written).
std::optional<std::string> numeric_grade_text(const Json* value);

}  // namespace orvo
