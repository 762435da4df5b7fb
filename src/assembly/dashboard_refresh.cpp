// The dashboard refresh: a snapshot across all of a student's courses, built
// from four joined first-stage calls and the per-course stages after them.

#include "assembly/dashboard_refresh.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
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
#include "platform/async/next_turn.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json_text.hpp"
#include "platform/json/writer.hpp"
#include "protocol/protocol.hpp"
#include "protocol/response_limit.hpp"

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
// Records of a reply read between two turns of the event loop.
constexpr std::size_t RECORDS_PER_TURN = 4096;
constexpr std::string_view DEFAULT_SITE_NAME = "Quorin Velmora LMS";

// The outcome of one first-stage branch, the reply's text: none when its gate
// kept it from running.
using Branch = std::optional<Result<std::string>>;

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

// The number of due-soon items per course id (those without an integer
// course id counted apart, as rows without an integer id match them).
class UpcomingCounts {
 public:
  void add(std::optional<std::int64_t> course_id) {
    if (course_id) {
      ++by_id_[*course_id];
    } else {
      ++without_id_;
    }
  }
  std::size_t of(std::optional<std::int64_t> course_id) const {
    if (!course_id) return without_id_;
    auto found = by_id_.find(*course_id);
    return found == by_id_.end() ? 0 : found->second;
  }

 private:
  std::unordered_map<std::int64_t, std::size_t> by_id_;
  std::size_t without_id_ = 0;
};

struct CalendarItems {
  BoundedItemList due_soon;
  BoundedItemList schedule;
  // The first NEXT_UP_ITEMS due-soon items.
  Json next_up = Json::array();
  UpcomingCounts upcoming;
  std::unordered_set<std::string> due_soon_destinations;
  std::size_t events_total = 0;
};

// Items of one first-stage reply and the number of records the reply held.
struct CountedItems {
  BoundedItemList items;
  std::size_t records_total = 0;
};

// The identifiers of every assignment, texts cut as fitting cuts them, with
// their size as a compact JSON list.
struct AssignmentIds {
  std::vector<std::string> texts;
  std::size_t list_bytes = 2;

  void push_back(std::string identifier) {
    Json text(std::move(identifier));
    clamp_payload_strings(text);
    list_bytes += json::size(text) + (texts.empty() ? 0 : 1);
    texts.push_back(std::move(text.get_ref<std::string&>()));
  }
};

struct AssignmentItems {
  AssignmentIds ids;
  // The assignments not already listed as due soon.
  BoundedItemList new_assignments;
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

// The reply text of a branch that succeeded; the empty text otherwise.
std::string_view reply_of(const Branch& branch) { return branch && *branch ? std::string_view(**branch) : ""; }

// Calls visit(record_text) for each element of the list `key` of a reply,
// giving the event loop a turn after every RECORDS_PER_TURN records (so that a
// request past its time limit is abandoned while it reads a long list); gives
// their number.
template <class Visit>
boost::asio::awaitable<std::size_t> for_each_record(std::string_view reply, std::string_view key, Visit visit) {
  json::ElementCursor cursor(json::member_text(reply, key).value_or(""));
  std::size_t count = 0;
  while (const std::optional<std::string_view> record = cursor.next()) {
    visit(*record);
    ++count;
    if (count % RECORDS_PER_TURN != 0) continue;
    co_await async::next_turn();
  }
  co_return count;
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
  co_return co_await client.call_text(std::move(token), std::string(function), std::move(params));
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

// The calendar events as due-soon items and as today's schedule, read one
// event at a time. The reply is released once it is read.
boost::asio::awaitable<CalendarItems> calendar_items(Refresh& refresh, Branch& calendar) {
  const bool due_soon = refresh.wants(Section::due_soon);
  const bool schedule = refresh.wants(Section::schedule);
  if (due_soon) record_outcome(refresh, calendar, Section::due_soon);
  if (schedule) record_outcome(refresh, calendar, Section::schedule);
  CalendarItems items;
  items.events_total = co_await for_each_record(reply_of(calendar), "events", [&](std::string_view record) {
    Json event = event_item(read_record(record, event_parts()));
    backfill_course_name(event, *refresh.site.courses);
    if (schedule) {
      const std::string* timestamp = fields::string_field(event, "timestamp");
      if (timestamp_is_today(timestamp ? std::optional<std::string>(*timestamp) : std::nullopt)) {
        items.schedule.push_back(with_section(event, section_name(Section::schedule)));
      }
    }
    if (!due_soon) return;
    Json item = with_section(std::move(event), section_name(Section::due_soon));
    if (const std::string* link = fields::string_field(item, "destination")) items.due_soon_destinations.insert(*link);
    items.upcoming.add(fields::integer_field(item, "course_id"));
    if (items.next_up.size() < NEXT_UP_ITEMS) items.next_up.push_back(item);
    items.due_soon.push_back(std::move(item));
  });
  calendar.reset();
  co_return items;
}

// The unread notifications, read one record at a time; the reply is released once it is read.
boost::asio::awaitable<CountedItems> notification_items(Refresh& refresh, Branch& notifications) {
  record_outcome(refresh, notifications, Section::notifications);
  CountedItems unread;
  unread.records_total =
      co_await for_each_record(reply_of(notifications), "notifications", [&](std::string_view record) {
    Json notification = notification_item(read_record(record, notification_parts()));
    if (fields::is_true_field(notification, "is_unread")) unread.items.push_back(std::move(notification));
  });
  notifications.reset();
  co_return unread;
}

// The assignments with their submission statuses, and their identifiers. The
// reply is read twice, record by record: for the actionable assignments, and
// once their statuses are known, for the items; then it is released.
boost::asio::awaitable<AssignmentItems> assignments_with_statuses(
    MoodleClient& client, const std::string& token, Refresh& refresh, Branch& assignments,
    const std::unordered_set<std::string>& due_soon_destinations) {
  record_outcome(refresh, assignments, Section::assignments);
  SubmissionStatuses statuses;
  if (refresh.wants(Section::assignments) && section_supported(refresh.offered, Section::submission_status)) {
    ActionableAssignments actionable(std::chrono::system_clock::now());
    for_each_assignment_item(reply_of(assignments), [&](const Json& item) { actionable.offer(item); });
    statuses = co_await fetch_submission_statuses(client, token, actionable.take(), refresh.failure_lines);
    refresh.stamp(Section::submission_status);
  }
  AssignmentItems items;
  for_each_assignment_item(reply_of(assignments), [&](Json item) {
    backfill_course_name(item, *refresh.site.courses);
    apply_submission_status(item, statuses);
    if (const Json* id = fields::find(item, "id")) items.ids.push_back(value_identifier(*id));
    const std::string* link = fields::string_field(item, "destination");
    if (link && due_soon_destinations.contains(*link)) return;
    items.new_assignments.push_back(with_section(std::move(item), section_name(Section::assignments)));
  });
  assignments.reset();
  co_return items;
}

// The conversations as message items, read one record at a time; the reply is released once it is read.
boost::asio::awaitable<CountedItems> message_items(Refresh& refresh, Branch& conversations) {
  record_outcome(refresh, conversations, Section::messages);
  CountedItems messages;
  messages.records_total =
      co_await for_each_record(reply_of(conversations), "conversations", [&](std::string_view record) {
    messages.items.push_back(message_item(read_record(record, conversation_parts())));
  });
  conversations.reset();
  co_return messages;
}

// The heavy courses' grades when the section runs; else nothing (the
// enrolled courses are the course rows, built with the payload).
boost::asio::awaitable<GradeStage> grade_stage(MoodleClient& client, const std::string& token, Refresh& refresh) {
  GradeStage grades;
  if (refresh.runs(Section::grades)) {
    grades = co_await dashboard_grades(client, token, refresh.userid, refresh.heavy_courses, refresh.failure_lines);
    refresh.stamp(Section::grades);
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

// The bytes `"upcoming_count":N` adds to a course row as compact JSON, with
// its comma when the row holds other members.
std::size_t upcoming_member_bytes(std::size_t count, bool other_members) {
  static constexpr std::string_view KEY = "\"upcoming_count\":";
  return KEY.size() + std::to_string(count).size() + (other_members ? 1 : 0);
}

// Rows are objects of course summaries or heavy courses, which never hold an `upcoming_count` of their own.
std::size_t course_row_bytes(const Json& row, const UpcomingCounts& upcoming) {
  std::size_t bytes = json::size(row);
  if (row.is_object()) bytes += upcoming_member_bytes(upcoming.of(fields::integer_field(row, "id")), !row.empty());
  return bytes;
}

// The course rows of the enrolled courses as compact JSON, texts cut as
// fitting cuts them, each object with its `upcoming_count`, measured from the
// stored summaries without building them (but for those long enough to hold
// a text fitting cuts).
std::size_t enrolled_course_rows_bytes(const CourseList& courses, const UpcomingCounts& upcoming) {
  std::size_t bytes = 2 + (courses.empty() ? 0 : courses.size() - 1);
  for (std::size_t i = 0; i < courses.size(); ++i) {
    const std::string_view text = courses.summary_text(i);
    if (text.size() > MAX_PAYLOAD_TEXT_CHARS) {
      Json row = courses.summary(i);
      clamp_payload_strings(row);
      bytes += course_row_bytes(row, upcoming);
    } else if (json::is_object_text(text)) {
      bytes += text.size() + upcoming_member_bytes(upcoming.of(courses.id(i)), text != "{}");
    } else {
      bytes += text.size();
    }
  }
  return bytes;
}

// The course rows, each object with the number of its course's due-soon items.
Json course_rows(std::vector<Json> rows, const UpcomingCounts& upcoming) {
  Json courses = Json::array();
  for (Json& row : rows) {
    if (row.is_object()) row["upcoming_count"] = upcoming.of(fields::integer_field(row, "id"));
    courses.push_back(std::move(row));
  }
  return courses;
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

// The payload, fitted to its size limit. Fitting leaves the course rows and
// the assignment identifiers whole: when they alone exceed the response limit,
// the response is refused as the request handler refuses it, without building them.
Result<Json> dashboard_payload(const MoodleClient& client, Refresh& refresh, RefreshSections sections) {
  const UpcomingCounts& upcoming = sections.calendar.upcoming;
  const bool enrolled_rows = !refresh.runs(Section::grades);
  const std::size_t unfitted_bytes = sections.assignments.ids.list_bytes +
                                     (enrolled_rows ? enrolled_course_rows_bytes(*refresh.site.courses, upcoming) : 0);
  if (unfitted_bytes > MAX_MESSAGE_BYTES) return unexpected(response_limit_error());
  Json courses = course_rows(enrolled_rows ? refresh.site.courses->summaries() : std::move(sections.grades.course_rows),
                             upcoming);
  OmittedItems omitted;
  for (const auto& [section, list] : {std::pair{Section::grades, &sections.grades.grade_feedback},
                                      {Section::due_soon, &sections.calendar.due_soon},
                                      {Section::schedule, &sections.calendar.schedule},
                                      {Section::notifications, &sections.notifications.items},
                                      {Section::messages, &sections.messages.items},
                                      {Section::assignments, &sections.assignments.new_assignments}}) {
    omitted[std::string(section_name(section))] = list->omitted();
  }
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
  lists["due_soon"] = sections.calendar.due_soon.take_list();
  lists["notifications"] = sections.notifications.items.take_list();
  lists["new_assignments"] = sections.assignments.new_assignments.take_list();
  lists["messages"] = sections.messages.items.take_list();
  lists["grade_feedback"] = sections.grades.grade_feedback.take_list();
  payload["next_up"] = std::move(sections.calendar.next_up);
  payload["schedule"] = sections.calendar.schedule.take_list();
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
  Json& ids = payload["assignment_ids"] = Json::array();
  for (std::string& id : sections.assignments.ids.texts) ids.push_back(std::move(id));
  payload["courses"] = std::move(courses);
  payload["failures"] = Json(failures);
  fit_dashboard_payload(payload, omitted);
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
  gathered.calendar = co_await calendar_items(refresh, first.calendar);
  gathered.notifications = co_await notification_items(refresh, first.notifications);
  gathered.assignments = co_await assignments_with_statuses(client, token, refresh, first.assignments,
                                                            gathered.calendar.due_soon_destinations);
  gathered.calendar.due_soon_destinations.clear();
  gathered.messages = co_await message_items(refresh, first.conversations);
  gathered.grades = co_await grade_stage(client, token, refresh);
  gathered.content = co_await content_stage(client, token, refresh);
  co_return dashboard_payload(client, refresh, std::move(gathered));
}

}  // namespace orvo
