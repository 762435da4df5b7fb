#pragma once
// Builders that turn Moodle records into dashboard items, one per record kind,
// and the helpers that work on the same records and items.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/course_list.hpp"
#include "platform/json/json_text.hpp"
#include "platform/json/json.hpp"

namespace orvo {

// Submission status texts stored under `submission_status` of assignment items.
inline constexpr std::string_view SUBMISSION_SUBMITTED = "submitted";
inline constexpr std::string_view SUBMISSION_GRADED = "graded";
inline constexpr std::string_view SUBMISSION_REOPENED = "reopened";
inline constexpr std::string_view SUBMISSION_NOT_SUBMITTED = "not_submitted";
inline constexpr std::string_view SUBMISSION_UNKNOWN = "unknown";

// Actionable assignments: due within this many seconds either side of now, at most this many.
inline constexpr std::int64_t ACTIONABLE_WINDOW_SECONDS = 7 * 86'400;
inline constexpr std::size_t MAX_ACTIONABLE_ASSIGNMENTS = 12;

// One calendar action event (kind "assignment").
Json event_item(const Json& event);
// Every assignment of a mod_assign_get_assignments reply, in reply order.
std::vector<Json> assignment_items(const Json& reply);
// One popup notification, with `is_unread` and, when the body gives a text, `detail`.
Json notification_item(const Json& notification);
// One conversation, linked by its id and timed by its latest activity, with
// `detail` when the last message gives a text.
Json message_item(const Json& conversation);
// One forum discussion of the course `course` (a CourseSummary) in the forum module `forum_module`,
// linked to its own page when the record names its discussion.
Json announcement_item(const Json& discussion, const Json& course, const Json& forum_module);
// A discussion record of a forum discussions reply, read from its text with
// the fields announcement_item reads; null when it cannot be read.
Json discussion_record(std::string_view discussion_text);
// The first `limit` url, page, folder and resource modules of a core_course_get_contents reply
// text that have a link and that the student can open; the modules after them are not read.
std::vector<Json> resource_items(std::string_view reply, const Json& course, std::size_t limit);

// The modules of a core_course_get_contents reply text that the student can
// open, in order, one at a time: each is read, with the fields the builders
// use, only when it is asked for. A module that cannot be read is passed over.
class OpenModules {
 public:
  explicit OpenModules(std::string_view reply) : sections_(reply) {}
  std::optional<Json> next();

 private:
  json::ElementCursor sections_;
  json::ElementCursor modules_;  // of the current section
};

// The forum modules among them.
class ForumModules {
 public:
  explicit ForumModules(std::string_view reply) : modules_(reply) {}
  std::optional<Json> next();

 private:
  OpenModules modules_;
};
// One of the five submission status texts for a mod_assign_get_submission_status reply.
std::string submission_status(const Json& reply);
// Fills missing or default course names and missing instructors from the course summaries.
// The first course with an item's integer course id is the one that fills it.
void backfill_course_names(std::vector<Json>& items, const CourseList& courses);
// The same for one item.
void backfill_course_name(Json& item, const CourseList& courses);
// Copies of at most 12 items due within 7 days either side of now, earliest first.
std::vector<Json> actionable_assignments(const std::vector<Json>& items);
// The same against a given current time.
std::vector<Json> actionable_assignments_at(const std::vector<Json>& items,
                                            std::chrono::system_clock::time_point now);

}  // namespace orvo
