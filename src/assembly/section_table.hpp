#pragma once
// The dashboard's sections in one table: for each, the web-service functions
// it needs, the labels of the failure lines it answers for and where its list
// stands in the dashboard and the course payloads. Section selection, the
// `supported` object, failure attribution and payload fitting read it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/core_error.hpp"

namespace orvo {

// Moodle web-service functions the views call.
inline constexpr std::string_view FN_CALENDAR_EVENTS = "core_calendar_get_action_events_by_timesort";
inline constexpr std::string_view FN_POPUP_NOTIFICATIONS = "message_popup_get_popup_notifications";
inline constexpr std::string_view FN_ASSIGNMENTS = "mod_assign_get_assignments";
inline constexpr std::string_view FN_CONVERSATIONS = "core_message_get_conversations";
inline constexpr std::string_view FN_SUBMISSION_STATUS = "mod_assign_get_submission_status";
inline constexpr std::string_view FN_GRADE_ITEMS = "gradereport_user_get_grade_items";
inline constexpr std::string_view FN_COURSE_CONTENTS = "core_course_get_contents";
// Forum discussions: the paginated function up to Moodle 4.x (deprecated since
// 3.7, gone from 5.0), and its replacement from Moodle 3.7 on.
inline constexpr std::string_view FN_FORUM_DISCUSSIONS_PAGINATED = "mod_forum_get_forum_discussions_paginated";
inline constexpr std::string_view FN_FORUM_DISCUSSIONS = "mod_forum_get_forum_discussions";

// Labels of the stages' failure lines ("{label}: {message}").
inline constexpr std::string_view LABEL_DUE_SOON = "Due soon";
inline constexpr std::string_view LABEL_SCHEDULE = "Schedule";
inline constexpr std::string_view LABEL_NOTIFICATIONS = "Notifications";
inline constexpr std::string_view LABEL_ASSIGNMENTS = "Assignments";
inline constexpr std::string_view LABEL_SUBMISSION_STATUS = "Submission status";
inline constexpr std::string_view LABEL_MESSAGES = "Messages";
inline constexpr std::string_view LABEL_GRADES = "Grades";
inline constexpr std::string_view LABEL_COURSE_CONTENT = "Course content";
inline constexpr std::string_view LABEL_ANNOUNCEMENTS = "Announcements";

// The keys of the `supported` object; all but `submission_status` are
// dashboard sections a request may name. In the order of SECTION_TABLE.
enum class Section : std::uint8_t {
  grades,
  announcements,
  resources,
  messages,
  notifications,
  assignments,
  due_soon,
  schedule,
  submission_status,
};

// Where a section's item list stands in a payload: under `outer`, or under
// `outer`.`inner`; an empty `outer` when the payload has no list of it.
struct ListPlace {
  std::string_view outer = {};
  std::string_view inner = {};
};

// Up to two texts; an empty entry is unused.
using TwoNames = std::array<std::string_view, 2>;

struct SectionRow {
  Section section;
  std::string_view name;
  // Whether a dashboard request may name it.
  bool requestable;
  // The section is supported when the site offers every function of
  // `needs_all` and, unless `needs_any` is empty, at least one of those.
  TwoNames needs_all;
  TwoNames needs_any;
  // The labels of the failure lines the section answers for, its own stage's first.
  TwoNames labels;
  ListPlace dashboard_list;
  ListPlace course_list;
};

// Forum discussions are read with the first of these the site offers.
inline constexpr TwoNames FORUM_DISCUSSIONS_FUNCTIONS = {FN_FORUM_DISCUSSIONS_PAGINATED, FN_FORUM_DISCUSSIONS};

// One row per Section, in its order, which is also the order in which payload
// fitting shortens the sections' lists (dashboard and course alike).
inline constexpr std::array<SectionRow, 9> SECTION_TABLE = {{
    {Section::grades, "grades", true, {FN_GRADE_ITEMS}, {}, {LABEL_GRADES},
     {"sections", "grade_feedback"}, {"grades"}},
    {Section::announcements, "announcements", true, {FN_COURSE_CONTENTS}, FORUM_DISCUSSIONS_FUNCTIONS,
     {LABEL_ANNOUNCEMENTS, LABEL_COURSE_CONTENT}, {"announcements"}, {"announcements"}},
    {Section::resources, "resources", true, {FN_COURSE_CONTENTS}, {}, {LABEL_COURSE_CONTENT},
     {"resources"}, {"resources"}},
    {Section::messages, "messages", true, {FN_CONVERSATIONS}, {}, {LABEL_MESSAGES},
     {"sections", "messages"}, {}},
    {Section::notifications, "notifications", true, {FN_POPUP_NOTIFICATIONS}, {}, {LABEL_NOTIFICATIONS},
     {"sections", "notifications"}, {}},
    {Section::assignments, "assignments", true, {FN_ASSIGNMENTS}, {}, {LABEL_ASSIGNMENTS, LABEL_SUBMISSION_STATUS},
     {"sections", "new_assignments"}, {"assignments"}},
    {Section::due_soon, "due_soon", true, {FN_CALENDAR_EVENTS}, {}, {LABEL_DUE_SOON, LABEL_SCHEDULE},
     {"sections", "due_soon"}, {}},
    {Section::schedule, "schedule", true, {FN_CALENDAR_EVENTS}, {}, {LABEL_SCHEDULE, LABEL_DUE_SOON},
     {"schedule"}, {}},
    {Section::submission_status, "submission_status", false, {FN_SUBMISSION_STATUS}, {}, {}, {}, {}},
}};

constexpr const SectionRow& section_row(Section section) { return SECTION_TABLE[static_cast<std::size_t>(section)]; }
constexpr std::string_view section_name(Section section) { return section_row(section).name; }

// The row of a section name; null for any other text.
constexpr const SectionRow* find_section_row(std::string_view name) {
  for (const SectionRow& row : SECTION_TABLE)
    if (row.name == name) return &row;
  return nullptr;
}

// The names of the sections a dashboard request may name.
inline constexpr std::array<std::string_view, 8> DASHBOARD_SECTIONS = [] {
  std::array<std::string_view, 8> names{};
  std::size_t next = 0;
  for (const SectionRow& row : SECTION_TABLE)
    if (row.requestable) names.at(next++) = row.name;
  return names;
}();

// The requested sections: all eight when `sections` is none (or null); otherwise
// the names of the list. InvalidInput for an entry that is not a string
// ("sections must contain strings") or not a section name ("unsupported
// dashboard section: {}"); the first offending entry decides.
Result<std::set<std::string>> normalize_sections(const std::optional<Json>& sections);

// The names of the web-service functions a site-information reply lists under
// `functions`, in order, duplicates kept: an object entry by its `name`, a
// string entry by itself; any other entry is skipped. The views point into
// the reply.
std::vector<std::string_view> function_names(const Json& site_info);
// The name one entry of `functions` gives, as function_names reads it; none
// for an entry it skips.
const std::string* function_name(const Json& entry);

// The same names as a set.
std::set<std::string> capabilities(const Json& site_info);

// Whether the offered functions support the section (see SectionRow).
bool section_supported(const std::set<std::string>& offered, Section section);

// The function forum discussions are read with: the paginated one when the site
// offers it, else its replacement; none when the site offers neither.
std::optional<std::string_view> forum_discussions_function(const std::set<std::string>& offered);

// Whether announcements can be read: course contents and either forum
// discussions function are offered.
bool announcements_supported(const std::set<std::string>& offered);

// The `supported` object: nine booleans (announcements, assignments, due_soon,
// grades, messages, notifications, resources, schedule, submission_status).
Json capability_support(const Json& site_info);

}  // namespace orvo
