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

#include "assembly/item_builders.hpp"
#include "assembly/item_fields.hpp"
#include "assembly/payload_fitting.hpp"
#include "platform/json/fields.hpp"
#include "assembly/section_results.hpp"
#include "assembly/section_table.hpp"
#include "assembly/view_common.hpp"
#include "assembly/dashboard_stages.hpp"
#include "assembly/site_context.hpp"
#include "platform/async/join.hpp"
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

// What the handling of the first stage and the stages after it gather.
struct RefreshState {
  std::set<std::string> requested;
  std::set<std::string> offered;
  std::vector<std::string> failure_lines;
  SectionTimestamps timestamps;

  bool wants(Section section) const { return requested.contains(std::string(section_name(section))); }
  // Whether the section is requested and the site offers what it needs.
  bool runs(Section section) const { return wants(section) && section_supported(offered, section); }
  void stamp(Section section) { timestamps[std::string(section_name(section))] = rfc3339_now(); }
};

// A branch's outcome for one section: its time when it succeeded, a failure
// line with the section's own label when it failed, nothing when it did not run.
void record_outcome(RefreshState& state, const Branch& branch, Section section) {
  if (!branch) return;
  if (*branch) {
    state.stamp(section);
  } else {
    state.failure_lines.push_back(section_failure(section_row(section).labels.front(), branch->error()));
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

}  // namespace

boost::asio::awaitable<Result<Json>> refresh_dashboard(MoodleClient& client, std::string token,
                                                       std::optional<Json> sections) {
  client.begin_budget(REFRESH_ATTEMPTS, REFRESH_BUDGET_DURATION);
  RefreshState state;
  {
    auto requested = normalize_sections(sections);
    if (!requested) co_return unexpected(std::move(requested).error());
    state.requested = std::move(requested).value();
  }
  auto context_result = co_await context(client, token);
  if (!context_result) co_return unexpected(std::move(context_result).error());
  SiteContext site = std::move(context_result).value();
  std::optional<std::int64_t> userid = integer_field(site.site_info, "userid");
  if (!userid) co_return unexpected(CoreError::invalid_response("site info omitted userid"));
  state.offered = capabilities(site.site_info);
  const std::vector<Json> heavy_courses = select_heavy_courses(client, site.courses);
  const bool heavy_courses_truncated = heavy_courses.size() < site.courses.size();

  const std::int64_t now = unix_now();

  // First stage: up to four calls, joined.
  Json calendar_params = Json::object();
  calendar_params["timesortfrom"] = now;
  calendar_params["timesortto"] = now + CALENDAR_LOOKAHEAD_SECONDS;
  calendar_params["limitnum"] = CALENDAR_EVENT_LIMIT;
  // Moodle requires `useridto`; without it every site rejects the call.
  Json notification_params = Json::object();
  notification_params["limit"] = NOTIFICATION_LIMIT;
  notification_params["offset"] = 0;
  notification_params["useridto"] = *userid;
  Json assignment_params = Json::object();
  assignment_params["courseids"] = Json::array();
  for (const Json& course : site.courses) {
    if (auto id = integer_field(course, "id")) assignment_params["courseids"].push_back(*id);
  }
  Json conversation_params = Json::object();
  conversation_params["userid"] = *userid;
  conversation_params["limitfrom"] = 0;
  conversation_params["limitnum"] = CONVERSATION_LIMIT;

  auto [calendar, notifications, assignments, conversations] = co_await async::join(
      gated_call(client, state.runs(Section::due_soon) || state.runs(Section::schedule), token, FN_CALENDAR_EVENTS,
                 std::move(calendar_params)),
      gated_call(client, state.runs(Section::notifications), token, FN_POPUP_NOTIFICATIONS,
                 std::move(notification_params)),
      gated_call(client, state.runs(Section::assignments), token, FN_ASSIGNMENTS, std::move(assignment_params)),
      gated_call(client, state.runs(Section::messages), token, FN_CONVERSATIONS, std::move(conversation_params)));

  // Calendar.
  if (state.wants(Section::due_soon)) record_outcome(state, calendar, Section::due_soon);
  if (state.wants(Section::schedule)) record_outcome(state, calendar, Section::schedule);
  const Json& events = fields::list_or_empty(reply_of(calendar), "events");
  const std::size_t events_total = events.size();
  std::vector<Json> event_items;
  for (const Json& event : events) event_items.push_back(event_item(event));
  calendar.reset();
  backfill_course_names(event_items, site.courses);
  std::vector<Json> due_soon;
  std::vector<Json> schedule;
  std::set<std::string> due_soon_destinations;
  if (state.wants(Section::due_soon)) {
    for (const Json& event : event_items) {
      due_soon.push_back(with_section(event, section_name(Section::due_soon)));
      if (const std::string* link = fields::string_field(due_soon.back(), "destination")) due_soon_destinations.insert(*link);
    }
  }
  if (state.wants(Section::schedule)) {
    for (const Json& event : event_items) {
      const std::string* timestamp = fields::string_field(event, "timestamp");
      if (timestamp_is_today(timestamp ? std::optional<std::string>(*timestamp) : std::nullopt)) {
        schedule.push_back(with_section(event, section_name(Section::schedule)));
      }
    }
  }

  // Notifications.
  record_outcome(state, notifications, Section::notifications);
  const Json& notification_records = fields::list_or_empty(reply_of(notifications), "notifications");
  const std::size_t notifications_total = notification_records.size();
  std::vector<Json> unread_notifications;
  for (const Json& record : notification_records) {
    Json notification = notification_item(record);
    if (is_true_field(notification, "is_unread")) unread_notifications.push_back(std::move(notification));
  }
  notifications.reset();

  // Assignments, then their submission statuses.
  record_outcome(state, assignments, Section::assignments);
  std::vector<Json> assignment_list;
  for (Json& assignment : assignment_items(reply_of(assignments))) {
    assignment_list.push_back(with_section(std::move(assignment), section_name(Section::assignments)));
  }
  assignments.reset();
  backfill_course_names(assignment_list, site.courses);
  if (state.wants(Section::assignments) && section_supported(state.offered, Section::submission_status)) {
    co_await apply_submission_statuses(client, token, assignment_list, state.failure_lines);
    state.stamp(Section::submission_status);
  }
  Json assignment_ids = Json::array();
  std::vector<Json> new_assignments;
  for (Json& assignment : assignment_list) {
    auto id = assignment.find("id");
    if (id != assignment.end()) assignment_ids.push_back(value_identifier(*id));
    const std::string* link = fields::string_field(assignment, "destination");
    if (link && due_soon_destinations.contains(*link)) continue;
    new_assignments.push_back(std::move(assignment));
  }

  // Conversations.
  record_outcome(state, conversations, Section::messages);
  const Json& conversation_records = fields::list_or_empty(reply_of(conversations), "conversations");
  const std::size_t conversations_total = conversation_records.size();
  std::vector<Json> messages;
  for (const Json& record : conversation_records) messages.push_back(message_item(record));
  conversations.reset();

  // Grades.
  GradeStage grades;
  if (state.runs(Section::grades)) {
    grades = co_await dashboard_grades(client, token, *userid, heavy_courses, state.failure_lines);
    state.stamp(Section::grades);
  } else {
    grades.course_rows = site.courses;
  }

  // Course content.
  ContentStage content =
      co_await dashboard_content(client, token, heavy_courses, state.offered, state.wants(Section::announcements),
                                 state.wants(Section::resources), state.failure_lines);
  if (state.runs(Section::announcements)) state.stamp(Section::announcements);
  if (state.runs(Section::resources)) state.stamp(Section::resources);

  Json courses = Json::array();
  for (Json& row : grades.course_rows) {
    if (row.is_object()) {
      std::optional<std::int64_t> id = integer_field(row, "id");
      std::size_t upcoming = 0;
      for (const Json& item : due_soon) upcoming += integer_field(item, "course_id") == id ? 1 : 0;
      row["upcoming_count"] = upcoming;
    }
    courses.push_back(std::move(row));
  }
  Json next_up = Json::array();
  for (std::size_t i = 0; i < due_soon.size() && i < NEXT_UP_ITEMS; ++i) next_up.push_back(due_soon[i]);

  std::vector<std::string> failures = aggregate_failures(std::move(state.failure_lines));
  Json supported = capability_support(site.site_info);
  SectionMeta section_meta;
  const std::size_t enrolled = site.courses.size();
  const std::tuple<Section, bool, std::size_t> meta_rules[] = {
      {Section::due_soon, events_total >= CALENDAR_EVENT_LIMIT, events_total},
      {Section::schedule, events_total >= CALENDAR_EVENT_LIMIT, events_total},
      {Section::notifications, notifications_total >= NOTIFICATION_LIMIT, notifications_total},
      {Section::messages, conversations_total >= CONVERSATION_LIMIT, conversations_total},
      {Section::grades, heavy_courses_truncated, enrolled},
      {Section::announcements, heavy_courses_truncated, enrolled},
      {Section::resources, heavy_courses_truncated, enrolled},
  };
  for (const auto& [section, truncated, available] : meta_rules) {
    if (truncated && state.wants(section)) section_meta[std::string(section_name(section))] = section_meta_entry(available);
  }
  Json section_results = build_section_results(state.requested, state.timestamps, supported, failures, section_meta);
  const std::size_t calls = client.lms_call_count();
  const std::size_t retries = client.retry_count();

  Json payload = Json::object();
  payload["version"] = SNAPSHOT_VERSION;
  payload["generated_at"] = rfc3339_now();
  payload["site_name"] = fields::string_or(site.site_info, "sitename", DEFAULT_SITE_NAME);
  payload["student_name"] = fields::string_or(site.site_info, "fullname", "");
  Json& lists = payload["sections"] = Json::object();
  lists["due_soon"] = json_list(std::move(due_soon));
  lists["notifications"] = json_list(std::move(unread_notifications));
  lists["new_assignments"] = json_list(std::move(new_assignments));
  lists["messages"] = json_list(std::move(messages));
  lists["grade_feedback"] = grades.grade_feedback.take_list();
  payload["next_up"] = std::move(next_up);
  payload["schedule"] = json_list(std::move(schedule));
  payload["announcements"] = json_list(std::move(content.announcements));
  payload["resources"] = json_list(std::move(content.resources));
  Json timestamps = Json::object();
  for (auto& [key, value] : state.timestamps) timestamps[key] = value;
  payload["section_timestamps"] = std::move(timestamps);
  payload["supported"] = std::move(supported);
  payload["section_results"] = std::move(section_results);
  Json& diagnostics = payload["diagnostics"] = Json::object();
  diagnostics["lms_call_count"] = calls;
  diagnostics["retry_count"] = retries;
  diagnostics["heavy_courses_truncated"] = heavy_courses_truncated;
  diagnostics["protocol_version"] = PROTOCOL_VERSION;
  payload["assignment_ids"] = std::move(assignment_ids);
  payload["courses"] = std::move(courses);
  payload["failures"] = Json(failures);
  fit_dashboard_payload(payload, {{std::string(section_name(Section::grades)), grades.grade_feedback.omitted()}});
  co_return payload;
}

}  // namespace orvo
