#pragma once
// The per-course and per-assignment stages of a dashboard refresh, two of
// which the course view reuses. Each records a failure line per failed call
// in `failures` and goes on with the rest.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "assembly/bounded_items.hpp"
#include "client/moodle_client.hpp"
#include "platform/json/json.hpp"

namespace orvo {

struct GradeStage {
  std::vector<Json> course_rows;
  BoundedItemList grade_feedback;
};

struct ContentStage {
  std::vector<Json> announcements;
  std::vector<Json> resources;
};

// At most 12 of the enrolled courses; past 12 a window rotating over the
// courses in id order, moved on by every such selection.
std::vector<Json> select_heavy_courses(MoodleClient& client, const CourseList& courses);

// Submission status texts by the identifier of the assignment items they belong to.
using SubmissionStatuses = std::map<std::string, std::string, std::less<>>;

// Fetches the submission status of each of the `actionable` assignments (see
// ActionableAssignments).
boost::asio::awaitable<SubmissionStatuses> fetch_submission_statuses(MoodleClient& client, std::string token,
                                                                     std::vector<Json> actionable,
                                                                     std::vector<std::string>& failures);
// Writes the status of the item's identifier into the item, when there is one.
void apply_submission_status(Json& item, const SubmissionStatuses& statuses);

// Fetches the submission status of the actionable assignments among `items`
// and writes it into every item with the same identifier.
boost::asio::awaitable<void> apply_submission_statuses(MoodleClient& client, std::string token,
                                                       std::vector<Json>& items, std::vector<std::string>& failures);

// The course rows (with each course's published total) and the grade feedback items.
boost::asio::awaitable<GradeStage> dashboard_grades(MoodleClient& client, std::string token, std::int64_t userid,
                                                    const std::vector<Json>& heavy_courses,
                                                    std::vector<std::string>& failures);

// At most 20 announcements (newest first) and 30 resources of the heavy courses.
boost::asio::awaitable<ContentStage> dashboard_content(MoodleClient& client, std::string token,
                                                       const std::vector<Json>& heavy_courses,
                                                       const std::set<std::string>& offered, bool want_announcements,
                                                       bool want_resources, std::vector<std::string>& failures);

// Called with each discussion record's text that one course's forums give,
// and the forum module it came from.
using DiscussionVisit = std::function<void(std::string_view discussion, const Json& forum_module)>;

// Reads the discussions of one course's forums, one forum at a time with
// `forum_function` (either forum discussions function), walking the forum
// modules of the course-contents reply text `contents`. It stops asking once
// the forums gave MAX_ANNOUNCEMENTS discussions (the last one may give more).
boost::asio::awaitable<void> announcements_from_contents(MoodleClient& client, std::string token,
                                                         std::string_view contents, std::string_view forum_function,
                                                         std::vector<std::string>& failures, DiscussionVisit visit);

}  // namespace orvo
