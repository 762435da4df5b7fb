#pragma once
// Builders that turn Moodle records into dashboard items, one per record kind,
// and the helpers that work on the same records and items.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/course_list.hpp"
#include "platform/json/direct_reader.hpp"
#include "platform/json/json.hpp"
#include "platform/json/json_text.hpp"
#include "platform/time/time.hpp"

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

// The parts of a record that its builder reads: a record read with only
// these parts gives the same item as the whole record.
const json::JsonParts& event_parts();
const json::JsonParts& notification_parts();
const json::JsonParts& conversation_parts();
// Of a course record of a mod_assign_get_assignments reply, and of one of its assignments.
const json::JsonParts& assignment_course_parts();
const json::JsonParts& assignment_parts();
// Of a mod_assign_get_submission_status reply, for submission_status().
const json::JsonParts& submission_status_parts();

// One element of a reply text already read whole once, built with only `parts`.
Json read_record(std::string_view text, const json::JsonParts& parts);

// One calendar action event (kind "assignment").
Json event_item(const Json& event);
// One assignment of `course`, a course record of a mod_assign_get_assignments reply.
Json assignment_item(const Json& assignment, const Json& course);
// Every assignment of a mod_assign_get_assignments reply text, in reply order.
std::vector<Json> assignment_items(std::string_view reply);
// Calls visit(item) with each assignment of a mod_assign_get_assignments
// reply text, in reply order, reading one record at a time.
template <class Visit>
void for_each_assignment_item(std::string_view reply, Visit&& visit);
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
// The actionable assignments among items offered one at a time: at most
// MAX_ACTIONABLE_ASSIGNMENTS due within ACTIONABLE_WINDOW_SECONDS either side
// of `now`, earliest first, items due at the same time in the order offered.
class ActionableAssignments {
 public:
  explicit ActionableAssignments(std::chrono::system_clock::time_point now);
  // Keeps a copy of the item while it is among the earliest due.
  void offer(const Json& item);
  std::vector<Json> take();

 private:
  time::Instant earliest_;
  time::Instant latest_;
  std::vector<std::pair<time::Instant, Json>> due_;  // earliest first
};

// Copies of at most 12 items due within 7 days either side of now, earliest first.
std::vector<Json> actionable_assignments(const std::vector<Json>& items);
// The same against a given current time.
std::vector<Json> actionable_assignments_at(const std::vector<Json>& items,
                                            std::chrono::system_clock::time_point now);

template <class Visit>
void for_each_assignment_item(std::string_view reply, Visit&& visit) {
  json::for_each_element(json::member_text(reply, "courses").value_or(""), [&](std::string_view course_text) {
    const std::string_view assignments = json::member_text(course_text, "assignments").value_or("");
    if (!json::is_array_text(assignments)) return;
    const Json course = read_record(course_text, assignment_course_parts());
    json::for_each_element(assignments, [&](std::string_view assignment) {
      visit(assignment_item(read_record(assignment, assignment_parts()), course));
    });
  });
}

}  // namespace orvo
