/*
 * Builds the fixed-shape summary of one enrolled-course record, reading every field leniently so
 * that any JSON value yields a summary. The name is the first non-blank of fullname and
 * displayname, else "Course". The instructor is searched in a set order: the instructor and
 * teacher strings, then the people arrays contacts, teachers and instructors, and last a titled
 * name in parentheses at the end of the course name. Once the name is chosen, the instructor
 * search reads it.
 */
#include "assembly/course_summary.hpp"

#include <array>

#include "assembly/item_fields.hpp"
#include "platform/json/fields.hpp"
#include "platform/text/text.hpp"

namespace orvo {
namespace {

// Titles that mark a parenthesised instructor at the end of a course name,
// compared on an ASCII-lower-cased copy.
constexpr std::array<std::string_view, 14> INSTRUCTOR_TITLES = {
    "mr.", "mr ", "ms.", "ms ", "mrs.", "mrs ", "dr.", "dr ", "prof.", "prof ", "professor ", "sir ", "ma'am ", "maam "};

// The text of a string field that is not blank, as sent.
const std::string* non_blank(const Json& record, std::string_view key) {
  const std::string* text = fields::string_field(record, key);
  return text && !text::is_blank(*text) ? text : nullptr;
}

std::string course_name(const Json& course) {
  if (const std::string* name = non_blank(course, "fullname")) return *name;
  if (const std::string* name = non_blank(course, "displayname")) return *name;
  return "Course";
}

// "Physics 1 (Dr. Reyes)" gives "Dr. Reyes".
std::optional<std::string> instructor_in_parentheses(std::string_view name) {
  std::size_t open = name.rfind('(');
  // An empty inner text, as in "Physics ()", trims to nothing and matches no title, so it gives
  // none.
  if (open == std::string_view::npos || name.back() != ')' || open + 1 > name.size() - 1) return std::nullopt;
  std::string_view inner = text::trim(name.substr(open + 1, name.size() - 1 - (open + 1)));
  std::string lower = text::ascii_lower(inner);
  // Titles carry their dot or space, so "Drew Hall" does not match "dr" while "Dr Reyes" matches
  // "dr ". The original casing of the inner text is returned.
  for (std::string_view title : INSTRUCTOR_TITLES)
    if (std::string_view(lower).starts_with(title)) return std::string(inner);
  return std::nullopt;
}

std::optional<std::string> find_instructor(const Json& course, std::string_view name) {
  // String fields win over the people arrays even when the arrays hold names.
  if (const std::string* text = non_blank(course, "instructor")) return std::string(text::trim(*text));
  if (const std::string* text = non_blank(course, "teacher")) return std::string(text::trim(*text));
  // An array with no usable name falls through to the next key rather than ending the search.
  for (std::string_view key : {"contacts", "teachers", "instructors"})
    if (auto names = course_instructor(course, key)) return names;
  return instructor_in_parentheses(name);
}

}  // namespace

Json course_summary(const Json& course) {
  Json id = fields::copy_or(course, "id");
  std::string name = course_name(course);
  std::optional<std::string> instructor = find_instructor(course, name);
  Json summary = Json::object();
  // The key is built before `id` is moved into the summary just below.
  summary["entity_key"] = "course:" + value_identifier(id);
  summary["id"] = std::move(id);
  // With no instructor found, the key is still present and holds JSON null, so the shape never
  // changes.
  summary["instructor"] = instructor ? Json(*instructor) : Json(nullptr);
  summary["name"] = std::move(name);
  summary["short_name"] = fields::copy_or(course, "shortname");
  return summary;
}

std::optional<std::string> course_instructor(const Json& course, std::string_view key) {
  const Json* people = fields::array_field(course, key);
  if (!people) return std::nullopt;
  std::string joined;
  bool any = false;
  for (const Json& person : *people) {
    // A person with neither a fullname nor a name string is skipped.
    const std::string* name = fields::string_value(fields::first_held(person, {"fullname", "name"}));
    if (!name) continue;
    std::string_view trimmed = text::trim(*name);
    if (trimmed.empty()) continue;
    // The separator goes only between names, so [" A ", "", "B"] gives "A, B".
    if (any) joined += ", ";
    joined += trimmed;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

}  // namespace orvo
