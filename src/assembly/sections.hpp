#pragma once
// Dashboard section names, the requested set and what the site's web-service
// functions support.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "protocol/core_error.hpp"

namespace orvo {

inline constexpr std::array<std::string_view, 8> DASHBOARD_SECTIONS = {
    "schedule", "due_soon", "assignments", "announcements", "notifications", "messages", "grades", "resources"};

// The requested sections: all eight when `sections` is none (or null); otherwise
// the names of the list. InvalidInput for an entry that is not a string
// ("sections must contain strings") or not a section name ("unsupported
// dashboard section: {}"); the first offending entry decides.
Result<std::set<std::string>> normalize_sections(const std::optional<Json>& sections);

// The names of the web-service functions a site-information reply lists.
std::set<std::string> capabilities(const Json& site_info);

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
