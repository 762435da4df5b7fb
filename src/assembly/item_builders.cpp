/*
 * Turns Moodle reply records (calendar events, notifications, conversations, assignments, course
 * modules, forum discussions and submission status replies) into dashboard item objects through
 * the shared `item` builder, then adds per-kind keys such as `detail`, `excerpt` or `section`.
 * Each Parts constant names exactly the keys its builder reads, so a record read with only those
 * parts builds the same item; a key read by a builder but left out of its Parts would silently
 * change the item. OpenModules reads a course contents reply lazily, section by section, and
 * ForumModules and resource_items pull from it only as far as they need. backfill_course_name
 * fills course names and instructors from a CourseList, and ActionableAssignments keeps a sorted,
 * bounded list of items that are due soon.
 */
#include "assembly/item_builders.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "assembly/item_fields.hpp"
#include "platform/invariant.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json_text.hpp"
#include "platform/json/reader.hpp"
#include "platform/text/text.hpp"
#include "platform/time/time.hpp"

namespace orvo {
namespace {

// assignment_item appends the module number here: `cmid`, else `id`, else 0.
constexpr std::string_view ASSIGNMENT_LINK = "/mod/assign/view.php?id=";
// Moodle's message page opens the conversation named by `convid`.
constexpr std::string_view CONVERSATION_LINK = "/message/index.php?convid=";
// Followed by a positive `discussion` id (see discussion_link).
constexpr std::string_view DISCUSSION_LINK = "/mod/forum/discuss.php?d=";
// The fallback link, followed by the forum module's `id`, else `instance`, else 0.
constexpr std::string_view FORUM_LINK = "/mod/forum/view.php?id=";
// resource_link drops a content entry whose link starts with this path.
constexpr std::string_view WEBSERVICE_PATH = "/webservice/";

using Parts = json::JsonParts;
// A member mapped to WHOLE is kept in full, with no narrowing of its own.
const Parts& WHOLE = json::WHOLE_JSON;
// Object parts with the keys `destination` reads added.
Parts with_link_keys(Parts parts) {
  // The four keys are appended after the given members, each kept whole.
  for (std::string_view key : {"contenturl", "contexturl", "fileurl", "url"}) parts.members.emplace_back(key, &WHOLE);
  return parts;
}
// The `course` object that calendar action events use when they carry no top-level course keys.
const Parts EVENT_COURSE_PARTS{Parts::Kind::Object, {{"fullname", &WHOLE}, {"id", &WHOLE}}};
const Parts EVENT_PARTS = with_link_keys({Parts::Kind::Object,
                                          {{"course", &EVENT_COURSE_PARTS}, {"coursefullname", &WHOLE},
                                           {"courseid", &WHOLE}, {"id", &WHOLE}, {"name", &WHOLE},
                                           {"timestart", &WHOLE}}});
// Covers both title keys, the three detail keys and both read flags that notification_item falls
// back between.
const Parts NOTIFICATION_PARTS = with_link_keys(
    {Parts::Kind::Object,
     {{"contextname", &WHOLE}, {"fullmessage", &WHOLE}, {"fullmessagehtml", &WHOLE}, {"id", &WHOLE},
      {"isread", &WHOLE}, {"read", &WHOLE}, {"smallmessage", &WHOLE}, {"subject", &WHOLE}, {"timecreated", &WHOLE},
      {"title", &WHOLE}}});
// conversation_title reads these two member keys to pick a title from the other party.
const Parts MEMBER_PARTS{Parts::Kind::Object, {{"fullname", &WHOLE}, {"iscurrentuser", &WHOLE}}};
const Parts MEMBERS_PARTS{Parts::Kind::Array, {}, &MEMBER_PARTS};
const Parts MESSAGE_PARTS{Parts::Kind::Object, {{"message", &WHOLE}, {"text", &WHOLE}, {"timecreated", &WHOLE}}};
const Parts MESSAGES_PARTS{Parts::Kind::Array, {}, &MESSAGE_PARTS};
// `members` feeds the title; `messages` feeds both conversation_time and last_message_text.
const Parts CONVERSATION_PARTS{Parts::Kind::Object,
                               {{"id", &WHOLE}, {"lastmessage", &WHOLE}, {"members", &MEMBERS_PARTS},
                                {"messages", &MESSAGES_PARTS}, {"name", &WHOLE}, {"timemodified", &WHOLE}}};
const Parts ASSIGNMENT_COURSE_PARTS{Parts::Kind::Object, {{"fullname", &WHOLE}, {"id", &WHOLE}}};
// `cmid` and `id` are both kept because assignment_item falls back from one to the other for the
// link.
const Parts ASSIGNMENT_PARTS{Parts::Kind::Object,
                             {{"cmid", &WHOLE}, {"duedate", &WHOLE}, {"id", &WHOLE}, {"name", &WHOLE}}};
const Parts SUBMISSION_PARTS{Parts::Kind::Object, {{"status", &WHOLE}}};
const Parts LAST_ATTEMPT_PARTS{Parts::Kind::Object,
                               {{"submission", &SUBMISSION_PARTS}, {"teamsubmission", &SUBMISSION_PARTS}}};
// A negative integer `grade` turns a not-yet-submitted status into "reopened".
const Parts FEEDBACK_PARTS{Parts::Kind::Object, {{"grade", &WHOLE}}};
const Parts SUBMISSION_STATUS_PARTS{Parts::Kind::Object,
                                    {{"feedback", &FEEDBACK_PARTS},
                                     {"lastattempt", &LAST_ATTEMPT_PARTS},
                                     {"submission", &SUBMISSION_PARTS}}};

// ts(v): the timestamp text of a held value; null when the key is missing.
Json timestamp_of(const Json* value) { return value ? timestamp_value(*value) : Json(nullptr); }

// Gives null when the key is missing, and otherwise whatever timestamp_value makes of the held
// value.
Json timestamp_field(const Json& record, std::string_view key) { return timestamp_of(fields::find(record, key)); }

// Sets `key` to the plain text of a string value, when it gives one.
void set_plain_text(Json& item, std::string_view key, const Json* value) {
  // When the value is not a string, or plain_feedback gives nothing, the key is left unset rather
  // than set to null.
  if (const std::string* text = fields::string_value(value))
    if (auto plain = plain_feedback(*text)) item[std::string(key)] = std::move(*plain);
}

// Copies a course summary's instructor onto an item when it is a text.
void copy_instructor(Json& item, const Json& course) {
  // When the instructor is missing or not a string, the item is left unchanged.
  if (const std::string* instructor = fields::string_field(course, "instructor")) item["instructor"] = *instructor;
}

// Whether the student can open the module: course contents also list modules
// not yet available to them, with `uservisible` false; a module without the
// key counts as open.
bool is_open_to_student(const Json& module) {
  const Json* visible = fields::find(module, "uservisible");
  // Only an actual boolean false hides a module; a missing key, null or a non-boolean value all
  // count as open.
  return !(visible && visible->is_boolean() && !visible->get<bool>());
}

// The first content entry of a module, whole (resource_link reads it).
const Parts FIRST_CONTENT_PARTS{Parts::Kind::Array, {}, &WHOLE, true};
// The fields read from each course module: is_open_to_student, the resource
// builder with resource_link and destination, the forum walk and discussion_link.
const Parts MODULE_PARTS = with_link_keys({Parts::Kind::Object,
                                           {{"contents", &FIRST_CONTENT_PARTS}, {"id", &WHOLE}, {"instance", &WHOLE},
                                            {"modname", &WHOLE}, {"name", &WHOLE}, {"uservisible", &WHOLE}}});
// The fields announcement_item reads from a discussion (discussion_link and
// destination included).
const Parts DISCUSSION_PARTS = with_link_keys(
    {Parts::Kind::Object,
     {{"created", &WHOLE}, {"discussion", &WHOLE}, {"id", &WHOLE}, {"message", &WHOLE}, {"messagehtml", &WHOLE},
      {"name", &WHOLE}, {"subject", &WHOLE}, {"timemodified", &WHOLE}}});

bool is_resource_module(const Json& module) {
  const std::string* modname = fields::string_field(module, "modname");
  // Only these four modnames count as resources; forums, assignments and any other modules are
  // skipped.
  return modname && (*modname == "url" || *modname == "page" || *modname == "folder" || *modname == "resource");
}

// The module's own link, else the link of its first content entry unless that
// is a web-service file path; empty when it has neither.
std::string resource_link(const Json& module) {
  // Example: a module with no link of its own whose first content entry links under /webservice/
  // gives "", so resource_items skips it.
  std::string link = destination(module);
  if (!link.empty()) return link;
  const Json* contents = fields::array_field(module, "contents");
  if (!contents || contents->empty()) return {};
  link = destination(contents->front());
  if (link.starts_with(WEBSERVICE_PATH)) return {};
  return link;
}

// Uses a non-blank `name` first, then the first member that is not the current user and has a
// non-blank fullname, then "Recent message".
std::string conversation_title(const Json& conversation) {
  const std::string* name = fields::string_field(conversation, "name");
  if (name && !text::is_blank(*name)) return *name;
  for (const Json& member : fields::list_or_empty(conversation, "members")) {
    if (fields::is_true_field(member, "iscurrentuser")) continue;
    const std::string* fullname = fields::string_field(member, "fullname");
    if (fullname && !text::is_blank(*fullname)) return *fullname;
  }
  return "Recent message";
}

// The conversation's latest activity: its `timemodified` when it holds one;
// else the latest integer `timecreated` of its messages (Moodle sends the
// latest message only); else null.
Json conversation_time(const Json& conversation) {
  // A present `timemodified` wins even when it holds null or a non-timestamp; the messages are
  // then not consulted.
  if (const Json* modified = fields::find(conversation, "timemodified")) return timestamp_value(*modified);
  const Json* messages = fields::array_field(conversation, "messages");
  if (!messages) return nullptr;
  std::optional<std::int64_t> latest;
  for (const Json& message : *messages) {
    const auto seconds = fields::integer_field(message, "timecreated");
    // Only integer `timecreated` values count. Example: messages created at 100 and 250 give the
    // timestamp of 250.
    if (seconds && (!latest || *seconds > *latest)) latest = seconds;
  }
  return latest ? timestamp_value(Json(*latest)) : Json(nullptr);
}

// The discussion's own link; else its discussion page when `discussion` is a
// positive id; else the page of its forum.
std::string discussion_link(const Json& discussion, const Json& forum_module) {
  std::string link = destination(discussion);
  if (!link.empty()) return link;
  // A missing or non-integer `discussion` becomes 0 and falls through to the forum page.
  const std::int64_t discussion_id = fields::int_or_zero(fields::find(discussion, "discussion"));
  if (discussion_id > 0) return std::string(DISCUSSION_LINK) + std::to_string(discussion_id);
  // When the module holds neither key, the link ends in 0.
  const std::int64_t forum = fields::int_or_zero(fields::first_held(forum_module, {"id", "instance"}));
  return std::string(FORUM_LINK) + std::to_string(forum);
}

// The last message's text (or message), else the conversation's lastmessage.
const Json* last_message_text(const Json& conversation) {
  // Only the last message is read; an earlier message's text is never used, even when the last one
  // has none.
  const Json* messages = fields::array_field(conversation, "messages");
  if (messages && !messages->empty())
    if (const Json* text = fields::first_held(messages->back(), {"text", "message"})) return text;
  return fields::find(conversation, "lastmessage");
}

// A numeric `read` decides first: 0 is unread and any other integer is read. A boolean `read`
// comes next, then a boolean `isread`. With none of these, the notification counts as unread.
bool notification_is_unread(const Json& notification) {
  const Json* read = fields::find(notification, "read");
  if (read) {
    if (auto flag = json_i64(*read)) return *flag == 0;
    // Popup notifications carry `read` as a boolean.
    if (read->is_boolean()) return !read->get<bool>();
  }
  const Json* isread = fields::find(notification, "isread");
  if (isread && isread->is_boolean()) return !isread->get<bool>();
  return true;
}

// The submission of a status reply: the attempt's own, else the group's, else the top-level one.
const Json* submission_record(const Json& reply) {
  // When `lastattempt` holds neither submission key, the top-level `submission` is used instead.
  if (const Json* attempt = fields::find(reply, "lastattempt")) {
    if (const Json* submission = fields::find(*attempt, "submission")) return submission;
    if (const Json* team = fields::find(*attempt, "teamsubmission")) return team;
  }
  return fields::find(reply, "submission");
}

}  // namespace

const json::JsonParts& event_parts() { return EVENT_PARTS; }
const json::JsonParts& notification_parts() { return NOTIFICATION_PARTS; }
const json::JsonParts& conversation_parts() { return CONVERSATION_PARTS; }
const json::JsonParts& assignment_course_parts() { return ASSIGNMENT_COURSE_PARTS; }
const json::JsonParts& assignment_parts() { return ASSIGNMENT_PARTS; }
const json::JsonParts& submission_status_parts() { return SUBMISSION_STATUS_PARTS; }

// The text has already been read whole once, so failing to read its parts is treated as an
// invariant failure, not as bad input.
Json read_record(std::string_view text, const json::JsonParts& parts) {
  auto record = json::read_parts(text, parts);
  if (!record) invariant_failure("an element of a checked reply reads");
  return std::move(record).value();
}

Json event_item(const Json& event) {
  // Calendar action events name their course in a `course` object when they
  // carry no top-level course keys.
  const Json* course = fields::find(event, "course");
  const Json* course_id = fields::find(event, "courseid");
  // A top-level `courseid` or `coursefullname` wins over the nested course object; each is
  // resolved on its own.
  if (!course_id && course) course_id = fields::find(*course, "id");
  const Json* course_name = fields::find(event, "coursefullname");
  if (!course_name && course) course_name = fields::find(*course, "fullname");
  // A missing course id stays null, while a missing course name defaults to "Course", which
  // backfill_course_name later treats as replaceable.
  return item(fields::copy_or(event, "id"), "assignment", fields::copy_or(event, "name", "Due item"),
              course_id ? *course_id : Json(nullptr), course_name ? *course_name : Json("Course"),
              timestamp_field(event, "timestart"), destination(event));
}

Json assignment_item(const Json& assignment, const Json& course) {
  // The link uses the course module number, so `cmid` is preferred over the assignment's own `id`.
  std::int64_t cmid = fields::int_or_zero(fields::first_held(assignment, {"cmid", "id"}));
  return item(fields::copy_or(assignment, "id"), "assignment", fields::copy_or(assignment, "name", "Assignment"),
              fields::copy_or(course, "id"), fields::copy_or(course, "fullname", "Course"),
              timestamp_field(assignment, "duedate"), std::string(ASSIGNMENT_LINK) + std::to_string(cmid));
}

// Collects the items of for_each_assignment_item, so a record that cannot be read stops it there
// as well.
std::vector<Json> assignment_items(std::string_view reply) {
  std::vector<Json> items;
  for_each_assignment_item(reply, [&](Json item) { items.push_back(std::move(item)); });
  return items;
}

Json notification_item(const Json& notification) {
  const Json* title = fields::first_held(notification, {"subject", "title"});
  // Notifications carry no course id; the context name fills the course name slot.
  Json built = item(fields::copy_or(notification, "id"), "notification",
                    title ? *title : Json("LMS notification"), nullptr,
                    fields::copy_or(notification, "contextname", "Course"),
                    timestamp_field(notification, "timecreated"), destination(notification));
  built["is_unread"] = notification_is_unread(notification);
  set_plain_text(built, "detail", fields::first_held(notification, {"smallmessage", "fullmessage", "fullmessagehtml"}));
  return built;
}

Json message_item(const Json& conversation) {
  // A missing or non-integer id gives a link ending in convid=0, while the item's id keeps
  // whatever the record held.
  const std::int64_t number = fields::int_or_zero(fields::find(conversation, "id"));
  Json built = item(fields::copy_or(conversation, "id"), "message", conversation_title(conversation), nullptr,
                    "Messages", conversation_time(conversation),
                    std::string(CONVERSATION_LINK) + std::to_string(number));
  // Checked before keys are set on the item by name.
  ensure(built.is_object(), "message object");
  set_plain_text(built, "detail", last_message_text(conversation));
  return built;
}

Json announcement_item(const Json& discussion, const Json& course, const Json& forum_module) {
  std::string link = discussion_link(discussion, forum_module);
  const Json* title = fields::first_held(discussion, {"subject", "name"});
  // The course name comes from the summary's `name`, not `fullname`, since `course` here is a
  // CourseSummary.
  Json built = item(fields::copy_or(discussion, "id"), "announcement", title ? *title : Json("Course announcement"),
                    fields::copy_or(course, "id"), fields::copy_or(course, "name", "Course"),
                    timestamp_of(fields::first_held(discussion, {"timemodified", "created"})), std::move(link));
  ensure(built.is_object(), "announcement object");
  set_plain_text(built, "excerpt", fields::first_held(discussion, {"message", "messagehtml"}));
  copy_instructor(built, course);
  built["section"] = "announcements";
  return built;
}

Json discussion_record(std::string_view discussion_text) {
  auto record = json::read_parts(discussion_text, DISCUSSION_PARTS);
  // Returns a default Json, which is null, when the text cannot be read with DISCUSSION_PARTS.
  return record ? std::move(record).value() : Json();
}

std::vector<Json> resource_items(std::string_view reply, const Json& course, std::size_t limit) {
  std::vector<Json> items;
  OpenModules modules(reply);
  // Only built items count toward `limit`; skipped modules do not. Once the limit is reached, no
  // further module text is read.
  while (items.size() < limit) {
    const std::optional<Json> found = modules.next();
    if (!found) break;
    const Json& module = *found;
    if (!is_resource_module(module)) continue;
    std::string link = resource_link(module);
    if (link.empty()) continue;
    Json built = item(fields::copy_or(module, "id"), "resource", fields::copy_or(module, "name", "Course resource"),
                      fields::copy_or(course, "id"), fields::copy_or(course, "name", "Course"), nullptr,
                      std::move(link));
    ensure(built.is_object(), "resource object");
    copy_instructor(built, course);
    // Holds the modname, one of url, page, folder or resource.
    built["resource_kind"] = fields::copy_or(module, "modname");
    built["section"] = "resources";
    items.push_back(std::move(built));
  }
  return items;
}

std::optional<Json> OpenModules::next() {
  for (;;) {
    // Drains the current section's modules first, skipping any that fail to read or are closed to
    // the student.
    while (const std::optional<std::string_view> text = modules_.next()) {
      auto module = json::read_parts(*text, MODULE_PARTS);
      if (module && is_open_to_student(*module)) return std::move(module).value();
    }
    const std::optional<std::string_view> section = sections_.next();
    if (!section) return std::nullopt;
    // Moves on to the next section. A section without a `modules` member gives an empty cursor, so
    // the loop advances again.
    modules_ = json::ElementCursor(json::member_text(*section, "modules").value_or(std::string_view()));
  }
}

std::optional<Json> ForumModules::next() {
  while (std::optional<Json> module = modules_.next()) {
    const std::string* modname = fields::string_field(*module, "modname");
    // A module without a string modname is passed over.
    if (modname && *modname == "forum") return module;
  }
  return std::nullopt;
}

std::string submission_status(const Json& reply) {
  const Json* submission = submission_record(reply);
  const std::string* status = submission ? fields::string_field(*submission, "status") : nullptr;
  const std::string_view text = status ? std::string_view(*status) : std::string_view();

  const Json* feedback = fields::find(reply, "feedback");
  // Only an integer grade counts; a missing, null or fractional grade never makes the status
  // reopened.
  const auto grade_value = feedback ? fields::integer_field(*feedback, "grade") : std::nullopt;
  const bool negative_grade = grade_value && *grade_value < 0;

  // Example: "submitted" passes through, "new" with grade -1 gives "reopened", and "draft" gives
  // "unknown".
  if (text == SUBMISSION_SUBMITTED || text == SUBMISSION_GRADED || text == SUBMISSION_REOPENED)
    return std::string(text);
  // An empty text also covers a missing submission or a non-string status.
  if (text.empty() || text == "new" || text == "noattempt")
    return std::string(negative_grade ? SUBMISSION_REOPENED : SUBMISSION_NOT_SUBMITTED);
  return std::string(SUBMISSION_UNKNOWN);
}

void backfill_course_names(std::vector<Json>& items, const CourseList& courses) {
  for (Json& entry : items) backfill_course_name(entry, courses);
}

void backfill_course_name(Json& entry, const CourseList& courses) {
  ensure(entry.is_object(), "dashboard item object");
  // Items without an integer course id, or whose id is not in the list, are left as they are.
  const auto cid = fields::integer_field(entry, "course_id");
  if (!cid) return;
  const std::optional<std::size_t> position = courses.find(*cid);
  if (!position) return;
  const Json summary = courses.summary(*position);
  const std::string* name = fields::string_field(entry, "course_name");
  // Only a missing, blank or default "Course" name is replaced, and only by a string summary name.
  const bool needs_name = !name || text::is_blank(*name) || *name == "Course";
  if (needs_name)
    if (const std::string* course_name = fields::string_field(summary, "name")) entry["course_name"] = *course_name;
  const std::string* instructor = fields::string_field(entry, "instructor");
  // An existing non-blank instructor is kept; otherwise the summary's instructor, when it is a
  // string, is copied.
  if (instructor && !text::is_blank(*instructor)) return;
  copy_instructor(entry, summary);
}

std::vector<Json> actionable_assignments(const std::vector<Json>& items) {
  return actionable_assignments_at(items, std::chrono::system_clock::now());
}

std::vector<Json> actionable_assignments_at(const std::vector<Json>& items,
                                            std::chrono::system_clock::time_point now) {
  ActionableAssignments actionable(now);
  for (const Json& entry : items) actionable.offer(entry);
  return actionable.take();
}

ActionableAssignments::ActionableAssignments(std::chrono::system_clock::time_point now) {
  const time::Instant current = time::instant_of(now);
  // The window is closed at both ends: an item due exactly 7 days before or after now is still
  // kept.
  earliest_ = time::add_seconds(current, -ACTIONABLE_WINDOW_SECONDS);
  latest_ = time::add_seconds(current, ACTIONABLE_WINDOW_SECONDS);
}

void ActionableAssignments::offer(const Json& entry) {
  const std::string* stamp = fields::string_field(entry, "timestamp");
  // Items without a string timestamp, or whose timestamp does not parse as RFC 3339, are ignored.
  if (!stamp) return;
  auto parsed = time::parse_rfc3339(*stamp);
  if (!parsed || parsed->instant < earliest_ || parsed->instant > latest_) return;
  const time::Instant due = parsed->instant;
  // A later item due at the same time as the last kept one stays behind it.
  if (due_.size() >= MAX_ACTIONABLE_ASSIGNMENTS && !(due < due_.back().first)) return;
  // upper_bound places the new item after any kept items with the same due time, so ties stay in
  // offer order.
  auto place = std::upper_bound(due_.begin(), due_.end(), due,
                                [](const time::Instant& instant, const auto& kept) { return instant < kept.first; });
  due_.emplace(place, due, entry);
  // At most one item over the bound exists here, and it is the latest due, so a single pop
  // restores the limit.
  if (due_.size() > MAX_ACTIONABLE_ASSIGNMENTS) due_.pop_back();
}

std::vector<Json> ActionableAssignments::take() {
  std::vector<Json> result;
  result.reserve(due_.size());
  // Entries are moved out and the list cleared, so a second take returns an empty vector until
  // more items are offered.
  for (auto& [due, entry] : due_) result.push_back(std::move(entry));
  due_.clear();
  return result;
}

}  // namespace orvo
