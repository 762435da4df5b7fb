#pragma once
// The dashboard item: one flat JSON object per listed LMS record, and the small
// field normalisers that the record builders share.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assembly/record_link.hpp"
#include "platform/json/json.hpp"

namespace orvo {

// A DashboardItem: a JSON object with the keys course_id, course_name,
// destination, entity_key, id, kind, timestamp and title (builders add more).
// The value arguments are stored as given, whatever their JSON type.
Json item(Json id, std::string kind, Json title, Json course_id, Json course_name, Json timestamp,
          std::string destination);

// "lms:" + destination when the destination is not empty and the kind is not
// "grade"; otherwise kind ":" value_identifier(course_id) ":" value_identifier(id).
std::string entity_key(std::string_view kind, const Json& id, const Json& course_id, std::string_view destination);

// A string's own text; any other value's compact JSON text.
std::string value_identifier(const Json& value);

// A JSON integer of UNIX seconds within years 0 to 9999 becomes the text
// YYYY-MM-DDTHH:MM:SSZ; every other value is returned unchanged.
Json timestamp_value(const Json& value);

// The current UTC time as RFC 3339 text (nanoseconds when not zero, trailing
// zeros removed); the empty text when it cannot be formatted.
std::string rfc3339_now();

// The current UTC time in whole seconds since the UNIX epoch.
std::int64_t unix_now();

// Whether the text is an RFC 3339 date-time (with offset) whose calendar date,
// as written in its own offset, is today's date in UTC.
bool timestamp_is_today(const std::optional<std::string>& text);
// The same against a given current time.
bool timestamp_is_today_at(const std::optional<std::string>& text, std::chrono::system_clock::time_point now);

// Sets `section` on a dashboard item; a non-object ends the process.
Json with_section(Json item, std::string_view name);

// The plain text of a Moodle text that may hold HTML: trimmed, rendered from
// HTML when it holds both '<' and '>', trimmed again and cut to its first
// 2000 characters; none when blank or when rendering fails.
std::optional<std::string> plain_feedback(std::string_view text);

// Longest plain_feedback text, in characters (Unicode scalar values).
inline constexpr std::size_t MAX_FEEDBACK_CHARS = 2000;
// Line width of the HTML-to-text rendering.
inline constexpr std::size_t FEEDBACK_LINE_WIDTH = 80;

}  // namespace orvo
