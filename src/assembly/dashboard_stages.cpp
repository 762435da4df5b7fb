// The per-course and per-assignment stages of a dashboard refresh, two of
// which the course view reuses: the heavy-course window, submission statuses,
// grades, course contents and forum announcements.

#include "assembly/dashboard_stages.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assembly/grades.hpp"
#include "assembly/item_builders.hpp"
#include "assembly/item_fields.hpp"
#include "assembly/section_results.hpp"
#include "assembly/section_table.hpp"
#include "assembly/view_common.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json_text.hpp"
#include "platform/async/window.hpp"
#include "platform/invariant.hpp"

namespace orvo {
namespace {

using Fetch = boost::asio::awaitable<Result<Json>>;
using TextFetch = boost::asio::awaitable<Result<std::string>>;

// mod_forum_get_forum_discussions' `sortorder` for newest activity first.
constexpr int FORUM_SORT_NEWEST_ACTIVITY_FIRST = 1;

// A fetch that fails at once, without an LMS call.
template <class T = Json>
boost::asio::awaitable<Result<T>> failed_fetch(CoreError error) {
  co_return unexpected(std::move(error));
}

using StatusFetch = boost::asio::awaitable<Result<std::string>>;

// One assignment's submission status, read from its reply as soon as it
// arrives, so that the stage does not hold every reply until the last one.
StatusFetch fetch_submission_status(MoodleClient& client, std::string token, Json params) {
  Result<Json> reply = co_await client.call(std::move(token), std::string(FN_SUBMISSION_STATUS), std::move(params),
                                            submission_status_parts());
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return submission_status(*reply);
}

// Joins the heavy courses' grade lists in course order as their reports
// arrive. A course whose predecessors are all joined builds its records
// straight into the joined list, so nothing is built once it is full; one that
// arrives early builds a list of its own, joined when its turn comes.
class GradeListJoin {
 public:
  explicit GradeListJoin(std::size_t courses) : waiting_(courses) {}

  // The records of the course at `position` in its reply.
  ListedGradeRecords records(std::size_t position, const Json& reply, const Json& course) {
    if (position != next_) {
      ListedGradeRecords records = listed_published_grade_items(
          reply, course, joined_.full() ? BoundedItemList::following_a_full_list() : BoundedItemList());
      waiting_[position] = std::move(records.listed);
      return records;
    }
    ListedGradeRecords records = listed_published_grade_items(reply, course, std::move(joined_));
    joined_ = std::move(records.listed);
    passed(position);
    return records;
  }

  // The course at `position` adds nothing to the list (its fetch failed).
  void passed(std::size_t position) {
    if (position != next_) {
      waiting_[position].emplace();
      return;
    }
    for (++next_; next_ < waiting_.size() && waiting_[next_]; ++next_) joined_.append(std::move(*waiting_[next_]));
  }

  BoundedItemList take() { return std::move(joined_); }

 private:
  BoundedItemList joined_;
  std::size_t next_ = 0;
  std::vector<std::optional<BoundedItemList>> waiting_;
};

// One course's grade report, turned into its records as soon as it arrives,
// so that a stage holds only one whole report at a time. Gives the course's
// first total record (null when it has none).
Fetch fetch_grade_records(MoodleClient& client, std::string token, Json params, const Json& course,
                               std::size_t position, GradeListJoin& join) {
  Result<Json> reply =
      co_await client.call(std::move(token), std::string(FN_GRADE_ITEMS), std::move(params), grade_reply_parts());
  if (!reply) {
    join.passed(position);
    co_return unexpected(std::move(reply).error());
  }
  co_return join.records(position, *reply, course).first_total.value_or(Json());
}

// The identifier text an item is matched by: its `id`, or null without one.
std::string identifier_key(const Json& item) {
  const Json* id = fields::find(item, "id");
  return value_identifier(id ? *id : Json(nullptr));
}

// The timestamp text announcements are ordered by; the empty text when it is not a string.
std::string_view timestamp_text(const Json& item) {
  const std::string* text = fields::string_field(item, "timestamp");
  return text ? std::string_view(*text) : std::string_view();
}

// The first page of a forum's discussions, newest activity first, in the
// parameters of the function it is read with.
Json forum_discussions_params(std::string_view forum_function, std::int64_t forum_id, std::size_t perpage) {
  Json params = Json::object();
  params["forumid"] = forum_id;
  if (forum_function == FN_FORUM_DISCUSSIONS_PAGINATED) {
    params["sortby"] = "timemodified";
    params["sortdirection"] = "DESC";
  } else {
    params["sortorder"] = FORUM_SORT_NEWEST_ACTIVITY_FIRST;
  }
  params["page"] = 0;
  params["perpage"] = perpage;
  return params;
}

template <class Items>
void append_up_to(std::vector<Json>& list, Items&& items, std::size_t limit) {
  for (auto& item : items) {
    if (list.size() >= limit) return;
    list.push_back(std::move(item));
  }
}

// Whether a call failed because the attempt budget refused its first attempt:
// a time-out without an attempt granted. The budget, spent or past its
// deadline, then refuses every later attempt of the operation.
bool refused_attempt(const MoodleClient& client, std::size_t attempts_before, const CoreError& error) {
  return error.kind() == CoreError::Kind::Timeout && client.lms_call_count() == attempts_before;
}

// Frees a reply text once it is read.
void release(Result<std::string>& reply) {
  if (reply) std::string().swap(*reply);
}

}  // namespace

std::vector<Json> select_heavy_courses(MoodleClient& client, const CourseList& courses) {
  const std::size_t count = courses.size();
  std::vector<Json> heavy;
  if (count <= MAX_HEAVY_COURSES) {
    for (std::size_t i = 0; i < count; ++i) heavy.push_back(courses.summary(i));
    return heavy;
  }
  // Positions in course-id order (0 for a course without an integer id), ties in list order.
  std::vector<std::size_t> sorted(count);
  for (std::size_t i = 0; i < count; ++i) sorted[i] = i;
  auto key = [&](std::size_t position) { return courses.id(position).value_or(0); };
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  const std::size_t cursor = client.advance_heavy_course_cursor(MAX_HEAVY_COURSES);
  const std::size_t offset = cursor % count;
  heavy.reserve(MAX_HEAVY_COURSES);
  for (std::size_t i = 0; i < MAX_HEAVY_COURSES; ++i) heavy.push_back(courses.summary(sorted[(offset + i) % count]));
  return heavy;
}

boost::asio::awaitable<SubmissionStatuses> fetch_submission_statuses(MoodleClient& client, std::string token,
                                                                     std::vector<Json> actionable,
                                                                     std::vector<std::string>& failures) {
  std::vector<StatusFetch> fetches;
  fetches.reserve(actionable.size());
  for (const Json& assignment : actionable) {
    auto id = fields::integer_field(assignment, "id");
    if (id && *id > 0) {
      Json params = Json::object();
      params["assignid"] = *id;
      fetches.push_back(fetch_submission_status(client, token, std::move(params)));
    } else {
      fetches.push_back(failed_fetch<std::string>(CoreError::invalid_response("assignment omitted id")));
    }
  }
  auto finished = co_await async::unordered_window(STAGE_CALLS_IN_FLIGHT, std::move(fetches));

  SubmissionStatuses statuses;
  for (auto& [index, result] : finished) {
    if (result) {
      statuses[identifier_key(actionable[index])] = std::move(*result);
    } else {
      failures.push_back(section_failure(LABEL_SUBMISSION_STATUS, result.error()));
    }
  }
  co_return statuses;
}

void apply_submission_status(Json& item, const SubmissionStatuses& statuses) {
  if (statuses.empty()) return;
  auto status = statuses.find(identifier_key(item));
  if (status == statuses.end()) return;
  if (!item.is_object()) invariant_failure("assignment object");
  item["submission_status"] = status->second;
}

boost::asio::awaitable<void> apply_submission_statuses(MoodleClient& client, std::string token,
                                                       std::vector<Json>& items, std::vector<std::string>& failures) {
  const SubmissionStatuses statuses =
      co_await fetch_submission_statuses(client, std::move(token), actionable_assignments(items), failures);
  for (Json& item : items) apply_submission_status(item, statuses);
}

boost::asio::awaitable<GradeStage> dashboard_grades(MoodleClient& client, std::string token, std::int64_t userid,
                                                    const std::vector<Json>& heavy_courses,
                                                    std::vector<std::string>& failures) {
  GradeListJoin join(heavy_courses.size());
  std::vector<Fetch> fetches;
  fetches.reserve(heavy_courses.size());
  for (std::size_t i = 0; i < heavy_courses.size(); ++i) {
    Json params = Json::object();
    params["courseid"] = fields::integer_field(heavy_courses[i], "id").value_or(0);
    params["userid"] = userid;
    fetches.push_back(fetch_grade_records(client, token, std::move(params), heavy_courses[i], i, join));
  }
  std::vector<Result<Json>> totals = co_await async::ordered_window(STAGE_CALLS_IN_FLIGHT, std::move(fetches));

  GradeStage stage;
  stage.course_rows.reserve(heavy_courses.size());
  for (std::size_t i = 0; i < heavy_courses.size(); ++i) {
    const Json& course = heavy_courses[i];
    if (!totals[i]) {
      failures.push_back(section_failure(LABEL_GRADES, totals[i].error()));
      stage.course_rows.push_back(course);
      continue;
    }
    Json row_course = course;
    if (const Json& total = *totals[i]; !total.is_null()) {
      if (!row_course.is_object()) invariant_failure("course object");
      row_course["published_total"] = fields::copy_or(total, "published_total");
    }
    stage.course_rows.push_back(std::move(row_course));
  }
  stage.grade_feedback = join.take();
  co_return stage;
}

boost::asio::awaitable<ContentStage> dashboard_content(MoodleClient& client, std::string token,
                                                       const std::vector<Json>& heavy_courses,
                                                       const std::set<std::string>& offered, bool want_announcements,
                                                       bool want_resources, std::vector<std::string>& failures) {
  ContentStage stage;
  if ((!want_announcements && !want_resources) || !offered.contains(std::string(FN_COURSE_CONTENTS))) {
    co_return stage;
  }
  const std::optional<std::string_view> forum_function =
      want_announcements ? forum_discussions_function(offered) : std::nullopt;

  std::vector<TextFetch> fetches;
  fetches.reserve(heavy_courses.size());
  for (const Json& course : heavy_courses) {
    if (auto id = fields::integer_field(course, "id")) {
      Json params = Json::object();
      params["courseid"] = *id;
      fetches.push_back(client.call_text(token, std::string(FN_COURSE_CONTENTS), std::move(params)));
    } else {
      fetches.push_back(failed_fetch<std::string>(CoreError::invalid_response("course omitted id")));
    }
  }
  std::vector<Result<std::string>> contents =
      co_await async::ordered_window(STAGE_CALLS_IN_FLIGHT, std::move(fetches));

  for (std::size_t i = 0; i < heavy_courses.size(); ++i) {
    if (stage.announcements.size() >= MAX_ANNOUNCEMENTS && stage.resources.size() >= MAX_RESOURCES) break;
    const Json& course = heavy_courses[i];
    if (!contents[i]) {
      failures.push_back(section_failure(LABEL_COURSE_CONTENT, contents[i].error()));
      continue;
    }
    if (forum_function && stage.announcements.size() < MAX_ANNOUNCEMENTS) {
      // The course's discussions past what the list can still take are only counted.
      co_await announcements_from_contents(client, token, *contents[i], *forum_function, failures,
                                           [&](std::string_view discussion, const Json& forum) {
                                             if (stage.announcements.size() >= MAX_ANNOUNCEMENTS) return;
                                             stage.announcements.push_back(
                                                 announcement_item(discussion_record(discussion), course, forum));
                                           });
    }
    if (want_resources && stage.resources.size() < MAX_RESOURCES) {
      append_up_to(stage.resources, resource_items(*contents[i], course, MAX_RESOURCES - stage.resources.size()),
                   MAX_RESOURCES);
    }
    release(contents[i]);
  }
  std::stable_sort(stage.announcements.begin(), stage.announcements.end(),
                   [](const Json& a, const Json& b) { return timestamp_text(a) > timestamp_text(b); });
  co_return stage;
}

boost::asio::awaitable<void> announcements_from_contents(MoodleClient& client, std::string token,
                                                         std::string_view contents, std::string_view forum_function,
                                                         std::vector<std::string>& failures,
                                                         DiscussionVisit visit) {
  std::size_t found = 0;
  // The line of every call once one has been refused an attempt: the budget
  // stays spent, so each later call would fail at once with it too.
  std::optional<std::string> refused_line;
  ForumModules forums(contents);
  while (found < MAX_ANNOUNCEMENTS) {
    const std::optional<Json> forum = forums.next();
    if (!forum) break;
    auto instance = fields::integer_field(*forum, "instance");
    if (!instance) continue;
    if (refused_line) {
      failures.push_back(*refused_line);
      continue;
    }
    Json params = forum_discussions_params(forum_function, *instance, MAX_ANNOUNCEMENTS - found);
    const std::size_t attempts_before = client.lms_call_count();
    Result<std::string> reply = co_await client.call_text(token, std::string(forum_function), std::move(params));
    if (!reply) {
      failures.push_back(section_failure(LABEL_ANNOUNCEMENTS, reply.error()));
      if (refused_attempt(client, attempts_before, reply.error())) refused_line = failures.back();
      continue;
    }
    if (const std::optional<std::string_view> discussions = json::member_text(*reply, "discussions")) {
      found += json::for_each_element(*discussions, [&](std::string_view discussion) { visit(discussion, *forum); });
    }
  }
}

}  // namespace orvo
