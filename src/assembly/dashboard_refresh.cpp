// The dashboard refresh: a snapshot across all of a student's courses, built
// from four joined first-stage calls and the per-course stages after them.

#include "assembly/dashboard_refresh.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "assembly/dashboard_stages.hpp"
#include "assembly/item_builders.hpp"
#include "assembly/item_fields.hpp"
#include "assembly/payload_fitting.hpp"
#include "assembly/section_results.hpp"
#include "assembly/section_table.hpp"
#include "assembly/site_context.hpp"
#include "assembly/view_common.hpp"
#include "platform/async/join.hpp"
#include "platform/json/fields.hpp"
#include "protocol/protocol.hpp"

namespace orvo {
namespace {

constexpr std::size_t REFRESH_ATTEMPTS = 32;
constexpr std::chrono::seconds REFRESH_BUDGET_DURATION{45};
// The calendar is asked for events within this many seconds from now.
constexpr std::int64_t CALENDAR_LOOKAHEAD_SECONDS = 604'800;
// Page sizes of the first-stage calls; a reply this long may have been cut.
constexpr std::size_t CALENDAR_EVENT_LIMIT = 30;
constexpr std::size_t NOTIFICATION_LIMIT = 20;
constexpr std::size_t CONVERSATION_LIMIT = 10;
constexpr std::size_t NEXT_UP_ITEMS = 3;
constexpr std::string_view DEFAULT_SITE_NAME = "Quorin Velmora LMS";

// The outcome of one first-stage branch: none when its gate kept it from running.
using Branch = std::optional<Result<Json>>;

// What one refresh knows once the request and the site context are read, and
// what its stages gather: failure lines and the times sections were fetched.
struct Refresh {
  std::set<std::string> requested;
  std::set<std::string> offered;
  SiteContext site;
  std::int64_t userid = 0;
  std::vector<Json> heavy_courses;
  bool heavy_courses_truncated = false;
  std::vector<std::string> failure_lines;
  SectionTimestamps timestamps;

  bool wants(Section section) const { return requested.contains(std::string(section_name(section))); }
  // Whether the section is requested and the site offers what it needs.
  bool runs(Section section) const { return wants(section) && section_supported(offered, section); }
  void stamp(Section section) { timestamps[std::string(section_name(section))] = rfc3339_now(); }
};

// The replies of the first stage's four joined calls.
struct FirstStage {
  Branch calendar;
  Branch notifications;
  Branch assignments;
  Branch conversations;
};

struct CalendarItems {
  std::vector<Json> due_soon;
  std::vector<Json> schedule;
  std::set<std::string> due_soon_destinations;
  std::size_t events_total = 0;
};

// Items of one first-stage reply and the number of records the reply held.
struct CountedItems {
  std::vector<Json> items;
  std::size_t records_total = 0;
};

struct AssignmentItems {
  Json ids = Json::array();
  // The assignments not already listed as due soon.
  std::vector<Json> new_assignments;
};

// Everything the payload is built from, besides the Refresh.
struct RefreshSections {
  CalendarItems calendar;
  CountedItems notifications;
  AssignmentItems assignments;
  CountedItems messages;
  GradeStage grades;
  ContentStage content;
};

// A branch's outcome for one section: its time when it succeeded, a failure
// line with the section's own label when it failed, nothing when it did not run.
void record_outcome(Refresh& refresh, const Branch& branch, Section section) {
  if (!branch) return;
  if (*branch) {
    refresh.stamp(section);
  } else {
    refresh.failure_lines.push_back(section_failure(section_row(section).labels.front(), branch->error()));
  }
}

// The reply of a branch that succeeded; JSON null otherwise.
const Json& reply_of(const Branch& branch) {
  static const Json null_reply;
  return branch && *branch ? **branch : null_reply;
}

Json section_meta_entry(std::size_t available) {
  Json entry = Json::object();
  entry["available_count"] = available;
  entry["truncated"] = true;
  return entry;
}

// Runs one first-stage call when its gate is open.
boost::asio::awaitable<Branch> gated_call(MoodleClient& client, bool open, std::string token, std::string_view function,
                                          Json params) {
  if (!open) co_return std::nullopt;
  co_return co_await client.call(std::move(token), std::string(function), std::move(params));
}

// The requested sections, the site context, what the site offers and the
// heavy courses of this refresh.
boost::asio::awaitable<Result<Refresh>> start_refresh(MoodleClient& client, const std::string& token,
                                                      const std::optional<Json>& sections) {
  Refresh refresh;
  auto requested = normalize_sections(sections);
  if (!requested) co_return unexpected(std::move(requested).error());
  refresh.requested = std::move(requested).value();
  auto context_result = co_await context(client, token);
  if (!context_result) co_return unexpected(std::move(context_result).error());
  refresh.site = std::move(context_result).value();
  std::optional<std::int64_t> userid = fields::integer_field(*refresh.site.site_info, "userid");
  if (!userid) co_return unexpected(CoreError::invalid_response("site info omitted userid"));
  refresh.userid = *userid;
  refresh.offered = capabilities(*refresh.site.site_info);
  refresh.heavy_courses = select_heavy_courses(client, *refresh.site.courses);
  refresh.heavy_courses_truncated = refresh.heavy_courses.size() < refresh.site.courses->size();
  co_return refresh;
}

// The first stage: the calendar, popup notifications, the enrolled courses'
// assignments and the conversations, each when it runs, joined.
boost::asio::awaitable<FirstStage> first_stage(MoodleClient& client, const std::string& token, const Refresh& refresh) {
  const std::int64_t now = unix_now();
  Json calendar_params = Json::object();
  calendar_params["timesortfrom"] = now;
  calendar_params["timesortto"] = now + CALENDAR_LOOKAHEAD_SECONDS;
  calendar_params["limitnum"] = CALENDAR_EVENT_LIMIT;
  // Moodle requires `useridto`; without it every site rejects the call.
  Json notification_params = Json::object();
  notification_params["limit"] = NOTIFICATION_LIMIT;
  notification_params["offset"] = 0;
  notification_params["useridto"] = refresh.userid;
  Json assignment_params = Json::object();
  assignment_params["courseids"] = Json::array();
  const CourseList& courses = *refresh.site.courses;
  for (std::size_t i = 0; i < courses.size(); ++i) {
    if (auto id = courses.id(i)) assignment_params["courseids"].push_back(*id);
  }
  Json conversation_params = Json::object();
  conversation_params["userid"] = refresh.userid;
  conversation_params["limitfrom"] = 0;
  conversation_params["limitnum"] = CONVERSATION_LIMIT;

  auto [calendar, notifications, assignments, conversations] = co_await async::join(
      gated_call(client, refresh.runs(Section::due_soon) || refresh.runs(Section::schedule), token, FN_CALENDAR_EVENTS,
                 std::move(calendar_params)),
      gated_call(client, refresh.runs(Section::notifications), token, FN_POPUP_NOTIFICATIONS,
                 std::move(notification_params)),
      gated_call(client, refresh.runs(Section::assignments), token, FN_ASSIGNMENTS, std::move(assignment_params)),
      gated_call(client, refresh.runs(Section::messages), token, FN_CONVERSATIONS, std::move(conversation_params)));
  co_return FirstStage{std::move(calendar), std::move(notifications), std::move(assignments), std::move(conversations)};
}

// The calendar events as due-soon items and as today's schedule. The reply is
// released once its items are built.
CalendarItems calendar_items(Refresh& refresh, Branch& calendar) {
  if (refresh.wants(Section::due_soon)) record_outcome(refresh, calendar, Section::due_soon);
  if (refresh.wants(Section::schedule)) record_outcome(refresh, calendar, Section::schedule);
  CalendarItems items;
  const Json& events = fields::list_or_empty(reply_of(calendar), "events");
  items.events_total = events.size();
  std::vector<Json> event_items;
  for (const Json& event : events) event_items.push_back(event_item(event));
  calendar.reset();
  backfill_course_names(event_items, *refresh.site.courses);
  if (refresh.wants(Section::due_soon)) {
    for (const Json& event : event_items) {
      items.due_soon.push_back(with_section(event, section_name(Section::due_soon)));
      const std::string* link = fields::string_field(items.due_soon.back(), "destination");
      if (link) items.due_soon_destinations.insert(*link);
    }
  }
  if (refresh.wants(Section::schedule)) {
    for (const Json& event : event_items) {
      const std::string* timestamp = fields::string_field(event, "timestamp");
      if (timestamp_is_today(timestamp ? std::optional<std::string>(*timestamp) : std::nullopt)) {
        items.schedule.push_back(with_section(event, section_name(Section::schedule)));
      }
    }
  }
  return items;
}

// The unread notifications; the reply is released once they are built.
CountedItems notification_items(Refresh& refresh, Branch& notifications) {
  record_outcome(refresh, notifications, Section::notifications);
  const Json& records = fields::list_or_empty(reply_of(notifications), "notifications");
  CountedItems unread{.items = {}, .records_total = records.size()};
  for (const Json& record : records) {
    Json notification = notification_item(record);
    if (fields::is_true_field(notification, "is_unread")) unread.items.push_back(std::move(notification));
  }
  notifications.reset();
  return unread;
}

// The assignments with their submission statuses, and their identifiers; the
// reply is released before the statuses are fetched.
boost::asio::awaitable<AssignmentItems> assignments_with_statuses(MoodleClient& client, const std::string& token,
                                                                  Refresh& refresh, Branch& assignments,
                                                                  const std::set<std::string>& due_soon_destinations) {
  record_outcome(refresh, assignments, Section::assignments);
  std::vector<Json> listed;
  for (Json& assignment : assignment_items(reply_of(assignments))) {
    listed.push_back(with_section(std::move(assignment), section_name(Section::assignments)));
  }
  assignments.reset();
  backfill_course_names(listed, *refresh.site.courses);
  if (refresh.wants(Section::assignments) && section_supported(refresh.offered, Section::submission_status)) {
    co_await apply_submission_statuses(client, token, listed, refresh.failure_lines);
    refresh.stamp(Section::submission_status);
  }
  AssignmentItems items;
  for (Json& assignment : listed) {
    if (const Json* id = fields::find(assignment, "id")) items.ids.push_back(value_identifier(*id));
    const std::string* link = fields::string_field(assignment, "destination");
    if (link && due_soon_destinations.contains(*link)) continue;
    items.new_assignments.push_back(std::move(assignment));
  }
  co_return items;
}

// The conversations as message items; the reply is released once they are built.
CountedItems message_items(Refresh& refresh, Branch& conversations) {
  record_outcome(refresh, conversations, Section::messages);
  const Json& records = fields::list_or_empty(reply_of(conversations), "conversations");
  CountedItems messages{.items = {}, .records_total = records.size()};
  for (const Json& record : records) messages.items.push_back(message_item(record));
  conversations.reset();
  return messages;
}

// The heavy courses' grades when the section runs; else the enrolled courses as the course rows.
boost::asio::awaitable<GradeStage> grade_stage(MoodleClient& client, const std::string& token, Refresh& refresh) {
  GradeStage grades;
  if (refresh.runs(Section::grades)) {
    grades = co_await dashboard_grades(client, token, refresh.userid, refresh.heavy_courses, refresh.failure_lines);
    refresh.stamp(Section::grades);
  } else {
    const CourseList& courses = *refresh.site.courses;
    grades.course_rows.reserve(courses.size());
    for (std::size_t i = 0; i < courses.size(); ++i) grades.course_rows.push_back(courses.summary(i));
  }
  co_return grades;
}

// The heavy courses' announcements and resources.
boost::asio::awaitable<ContentStage> content_stage(MoodleClient& client, const std::string& token, Refresh& refresh) {
  ContentStage content =
      co_await dashboard_content(client, token, refresh.heavy_courses, refresh.offered,
                                 refresh.wants(Section::announcements), refresh.wants(Section::resources),
                                 refresh.failure_lines);
  if (refresh.runs(Section::announcements)) refresh.stamp(Section::announcements);
  if (refresh.runs(Section::resources)) refresh.stamp(Section::resources);
  co_return content;
}

// The course rows, each object with the number of its course's due-soon items.
Json course_rows(std::vector<Json> rows, const std::vector<Json>& due_soon) {
  Json courses = Json::array();
  for (Json& row : rows) {
    if (row.is_object()) {
      std::optional<std::int64_t> id = fields::integer_field(row, "id");
      std::size_t upcoming = 0;
      for (const Json& item : due_soon) upcoming += fields::integer_field(item, "course_id") == id ? 1 : 0;
      row["upcoming_count"] = upcoming;
    }
    courses.push_back(std::move(row));
  }
  return courses;
}

// The first NEXT_UP_ITEMS due-soon items.
Json next_up(const std::vector<Json>& due_soon) {
  Json next = Json::array();
  for (std::size_t i = 0; i < due_soon.size() && i < NEXT_UP_ITEMS; ++i) next.push_back(due_soon[i]);
  return next;
}

// The requested sections whose lists may be cut short: a first-stage reply as
// long as its page, or a heavy-course window narrower than the enrolled courses.
SectionMeta truncation_meta(const Refresh& refresh, const RefreshSections& sections) {
  const std::size_t events_total = sections.calendar.events_total;
  const std::size_t notifications_total = sections.notifications.records_total;
  const std::size_t conversations_total = sections.messages.records_total;
  const std::size_t enrolled = refresh.site.courses->size();
  const bool heavy_courses_truncated = refresh.heavy_courses_truncated;
  const std::tuple<Section, bool, std::size_t> meta_rules[] = {
      {Section::due_soon, events_total >= CALENDAR_EVENT_LIMIT, events_total},
      {Section::schedule, events_total >= CALENDAR_EVENT_LIMIT, events_total},
      {Section::notifications, notifications_total >= NOTIFICATION_LIMIT, notifications_total},
      {Section::messages, conversations_total >= CONVERSATION_LIMIT, conversations_total},
      {Section::grades, heavy_courses_truncated, enrolled},
      {Section::announcements, heavy_courses_truncated, enrolled},
      {Section::resources, heavy_courses_truncated, enrolled},
  };
  SectionMeta section_meta;
  for (const auto& [section, truncated, available] : meta_rules) {
    if (truncated && refresh.wants(section)) {
      section_meta[std::string(section_name(section))] = section_meta_entry(available);
    }
  }
  return section_meta;
}

// The payload, fitted to its size limit.
Json dashboard_payload(const MoodleClient& client, Refresh& refresh, RefreshSections sections) {
  Json courses = course_rows(std::move(sections.grades.course_rows), sections.calendar.due_soon);
  Json next = next_up(sections.calendar.due_soon);
  std::vector<std::string> failures = aggregate_failures(std::move(refresh.failure_lines));
  Json supported = capability_support(*refresh.site.site_info);
  Json section_results = build_section_results(refresh.requested, refresh.timestamps, supported, failures,
                                               truncation_meta(refresh, sections));
  Json payload = Json::object();
  payload["version"] = SNAPSHOT_VERSION;
  payload["generated_at"] = rfc3339_now();
  payload["site_name"] = fields::string_or(*refresh.site.site_info, "sitename", DEFAULT_SITE_NAME);
  payload["student_name"] = fields::string_or(*refresh.site.site_info, "fullname", "");
  Json& lists = payload["sections"] = Json::object();
  lists["due_soon"] = json_list(std::move(sections.calendar.due_soon));
  lists["notifications"] = json_list(std::move(sections.notifications.items));
  lists["new_assignments"] = json_list(std::move(sections.assignments.new_assignments));
  lists["messages"] = json_list(std::move(sections.messages.items));
  lists["grade_feedback"] = sections.grades.grade_feedback.take_list();
  payload["next_up"] = std::move(next);
  payload["schedule"] = json_list(std::move(sections.calendar.schedule));
  payload["announcements"] = json_list(std::move(sections.content.announcements));
  payload["resources"] = json_list(std::move(sections.content.resources));
  Json timestamps = Json::object();
  for (auto& [key, value] : refresh.timestamps) timestamps[key] = value;
  payload["section_timestamps"] = std::move(timestamps);
  payload["supported"] = std::move(supported);
  payload["section_results"] = std::move(section_results);
  Json& diagnostics = payload["diagnostics"] = Json::object();
  diagnostics["lms_call_count"] = client.lms_call_count();
  diagnostics["retry_count"] = client.retry_count();
  diagnostics["heavy_courses_truncated"] = refresh.heavy_courses_truncated;
  diagnostics["protocol_version"] = PROTOCOL_VERSION;
  payload["assignment_ids"] = std::move(sections.assignments.ids);
  payload["courses"] = std::move(courses);
  payload["failures"] = Json(failures);
  const std::size_t omitted_grades = sections.grades.grade_feedback.omitted();
  fit_dashboard_payload(payload, {{std::string(section_name(Section::grades)), omitted_grades}});
  return payload;
}

}  // namespace

boost::asio::awaitable<Result<Json>> refresh_dashboard(MoodleClient& client, std::string token,
                                                       std::optional<Json> sections) {
  client.begin_budget(REFRESH_ATTEMPTS, REFRESH_BUDGET_DURATION);
  Result<Refresh> started = co_await start_refresh(client, token, sections);
  if (!started) co_return unexpected(std::move(started).error());
  Refresh& refresh = *started;
  FirstStage first = co_await first_stage(client, token, refresh);
  RefreshSections gathered;
  gathered.calendar = calendar_items(refresh, first.calendar);
  gathered.notifications = notification_items(refresh, first.notifications);
  gathered.assignments = co_await assignments_with_statuses(client, token, refresh, first.assignments,
                                                            gathered.calendar.due_soon_destinations);
  gathered.messages = message_items(refresh, first.conversations);
  gathered.grades = co_await grade_stage(client, token, refresh);
  gathered.content = co_await content_stage(client, token, refresh);
  co_return dashboard_payload(client, refresh, std::move(gathered));
}

}  // namespace orvo
