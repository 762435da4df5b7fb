/*
 * Builds the flat dashboard item object and the field normalisers the record builders share. It
 * covers entity keys made from a kind, course and id or from a link destination, UNIX-second
 * timestamps rendered as text, and checks of whether a timestamp falls on today. It also tags
 * items with a section and reduces feedback to trimmed, length-capped plain text.
 */
#include "assembly/item_fields.hpp"

#include "platform/html/html_to_text.hpp"
#include "platform/invariant.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/text.hpp"
#include "platform/time/time.hpp"

namespace orvo {

Json item(Json id, std::string kind, Json title, Json course_id, Json course_name, Json timestamp,
          std::string destination) {
  // The key is computed before the moves below, which would otherwise leave id, course_id and
  // destination moved-from.
  std::string key = entity_key(kind, id, course_id, destination);
  Json object = Json::object();
  object["course_id"] = std::move(course_id);
  object["course_name"] = std::move(course_name);
  object["destination"] = std::move(destination);
  object["entity_key"] = std::move(key);
  object["id"] = std::move(id);
  object["kind"] = std::move(kind);
  object["timestamp"] = std::move(timestamp);
  object["title"] = std::move(title);
  return object;
}

std::string entity_key(std::string_view kind, const Json& id, const Json& course_id, std::string_view destination) {
  // A linked non-grade record is keyed by its link alone, so records pointing at one page share a
  // key. For example, destination "/mod/assign/view.php?id=5" gives
  // "lms:/mod/assign/view.php?id=5", while a grade keeps kind, course and id.
  if (!destination.empty() && kind != "grade") return "lms:" + std::string(destination);
  std::string key(kind);
  key += ':';
  key += value_identifier(course_id);
  key += ':';
  key += value_identifier(id);
  return key;
}

std::string value_identifier(const Json& value) {
  // A string "12" and the integer 12 yield the same identifier "12".
  if (value.is_string()) return value.get<std::string>();
  return json::to_text(value);
}

Json timestamp_value(const Json& value) {
  // When the value is not read as an integer, or formatting gives none, the original value is
  // returned as it came.
  if (auto seconds = json_i64(value)) {
    if (auto text = time::format_unix_seconds(*seconds)) return *text;
  }
  return value;
}

std::string rfc3339_now() { return time::format_rfc3339(time::Clock::now()).value_or(""); }

std::int64_t unix_now() { return time::unix_seconds(time::Clock::now()); }

bool timestamp_is_today(const std::optional<std::string>& text) {
  return timestamp_is_today_at(text, time::Clock::now());
}

bool timestamp_is_today_at(const std::optional<std::string>& text, std::chrono::system_clock::time_point now) {
  if (!text) return false;
  auto parsed = time::parse_rfc3339(*text);
  // An unparsable text counts as not today.
  return parsed && parsed->local_date == time::utc_date(now);
}

Json with_section(Json item, std::string_view name) {
  ensure(item.is_object(), "dashboard item object");
  item["section"] = std::string(name);
  return item;
}

std::optional<std::string> plain_feedback(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::string rendered;
  // Rendering runs only when both brackets occur, so a plain "a < b" is kept literally.
  if (trimmed.find('<') != std::string_view::npos && trimmed.find('>') != std::string_view::npos) {
    auto html = html::html_to_text(trimmed, FEEDBACK_LINE_WIDTH);
    if (!html) return std::nullopt;
    rendered = std::move(*html);
  } else {
    rendered = trimmed;
  }
  // Trimmed again, so a rendering that yields only whitespace gives none.
  std::string_view result = text::trim(rendered);
  if (result.empty()) return std::nullopt;
  return std::string(text::first_chars(result, MAX_FEEDBACK_CHARS));
}

}  // namespace orvo
