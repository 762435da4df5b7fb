/*
 * Turns a request's optional `sections` value into a set of dashboard section names, and a
 * site-information reply into the set of offered web-service function names and the `supported`
 * object. capabilities is the common first step: forum_discussions_function and
 * announcements_supported read its set, and capability_support combines announcements_supported
 * with a fixed table of one-function requirements for the other eight keys. No state is kept
 * between calls.
 */
#include "assembly/sections.hpp"

#include <algorithm>
#include <array>

#include "platform/json/fields.hpp"
#include "assembly/view_common.hpp"

namespace orvo {
namespace {

// An empty `functions` entry counts as met in capability_support, so a row naming one function
// needs only that one.
struct SupportRow {
  std::string_view key;
  std::array<std::string_view, 2> functions;  // an empty second entry is unused
};

// Each `supported` key but `announcements` (see announcements_supported) and
// the web-service functions it needs.
constexpr std::array<SupportRow, 8> SUPPORT_ROWS = {{
    {"assignments", {"mod_assign_get_assignments", ""}},
    {"due_soon", {"core_calendar_get_action_events_by_timesort", ""}},
    {"grades", {"gradereport_user_get_grade_items", ""}},
    {"messages", {"core_message_get_conversations", ""}},
    {"notifications", {"message_popup_get_popup_notifications", ""}},
    {"resources", {"core_course_get_contents", ""}},
    {"schedule", {"core_calendar_get_action_events_by_timesort", ""}},
    {"submission_status", {"mod_assign_get_submission_status", ""}},
}};

}  // namespace

// An absent value or JSON null selects all eight. Any other value must be an array. Duplicates
// collapse, so ["grades","grades"] gives {"grades"}, and an empty array gives an empty set rather
// than all sections.
Result<std::set<std::string>> normalize_sections(const std::optional<Json>& sections) {
  if (!sections || sections->is_null())
    return std::set<std::string>(DASHBOARD_SECTIONS.begin(), DASHBOARD_SECTIONS.end());
  if (!sections->is_array()) return unexpected(CoreError::invalid_input("sections must be an array"));
  std::set<std::string> requested;
  for (const Json& entry : *sections) {
    if (!entry.is_string()) return unexpected(CoreError::invalid_input("sections must contain strings"));
    const std::string& name = entry.get_ref<const std::string&>();
    if (std::find(DASHBOARD_SECTIONS.begin(), DASHBOARD_SECTIONS.end(), name) == DASHBOARD_SECTIONS.end())
      return unexpected(CoreError::invalid_input("unsupported dashboard section: " + name));
    requested.insert(name);
  }
  return requested;
}

std::set<std::string> capabilities(const Json& site_info) {
  std::set<std::string> names;
  // A reply without an array `functions` gives an empty set, so capability_support then reports
  // every key false.
  const Json* functions = fields::find(site_info, "functions");
  if (!functions || !functions->is_array()) return names;
  for (const Json& entry : *functions) {
    // An object without `name` is tested as itself and, not being a string, is skipped. The same
    // happens to an object whose `name` is not a string.
    const Json* name = entry.is_object() && entry.contains("name") ? &entry["name"] : &entry;
    if (name->is_string()) names.insert(name->get<std::string>());
  }
  return names;
}

std::optional<std::string_view> forum_discussions_function(const std::set<std::string>& offered) {
  // The order of this list is the preference: the paginated function wins when both are offered.
  for (std::string_view function : {FN_FORUM_DISCUSSIONS_PAGINATED, FN_FORUM_DISCUSSIONS})
    if (offered.contains(std::string(function))) return function;
  return std::nullopt;
}

bool announcements_supported(const std::set<std::string>& offered) {
  return offered.contains(std::string(FN_COURSE_CONTENTS)) && forum_discussions_function(offered).has_value();
}

Json capability_support(const Json& site_info) {
  const std::set<std::string> offered = capabilities(site_info);
  Json supported = Json::object();
  supported["announcements"] = announcements_supported(offered);
  for (const SupportRow& row : SUPPORT_ROWS) {
    // Empty entries pass, so each key needs only its first function. due_soon and schedule both
    // depend on the calendar function alone, so they always come out equal.
    supported[std::string(row.key)] = std::all_of(row.functions.begin(), row.functions.end(), [&](std::string_view f) {
      return f.empty() || offered.contains(std::string(f));
    });
  }
  return supported;
}

}  // namespace orvo
