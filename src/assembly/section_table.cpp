/*
 * Maps requested section names and a site's advertised web-service functions onto the section
 * table. normalize_sections validates a request, and capabilities collects the offered function
 * names from site info. section_supported checks a row's needs_all and needs_any lists against
 * those names, and capability_support applies it to every row.
 */
#include "assembly/section_table.hpp"

#include <algorithm>

#include "platform/json/fields.hpp"

namespace orvo {
namespace {

// Proves that row i describes Section i, so indexing SECTION_TABLE by a Section's value reaches
// that section's row.
constexpr bool rows_follow_sections() {
  for (std::size_t i = 0; i < SECTION_TABLE.size(); ++i)
    if (static_cast<std::size_t>(SECTION_TABLE[i].section) != i) return false;
  return true;
}
static_assert(rows_follow_sections(), "SECTION_TABLE holds one row per Section, in its order");

// The set's comparator needs a std::string, so each lookup builds a temporary copy.
bool offers(const std::set<std::string>& offered, std::string_view function) {
  return offered.contains(std::string(function));
}

}  // namespace

Result<std::set<std::string>> normalize_sections(const std::optional<Json>& sections) {
  // An absent or null value means every dashboard section; an empty array gives an empty set.
  if (!sections || sections->is_null())
    return std::set<std::string>(DASHBOARD_SECTIONS.begin(), DASHBOARD_SECTIONS.end());
  if (!sections->is_array()) return unexpected(CoreError::invalid_input("sections must be an array"));
  std::set<std::string> requested;
  for (const Json& entry : *sections) {
    // The first bad entry ends validation with an error; duplicate names collapse in the set.
    if (!entry.is_string()) return unexpected(CoreError::invalid_input("sections must contain strings"));
    const std::string& name = entry.get_ref<const std::string&>();
    const SectionRow* row = find_section_row(name);
    // A name in the table that is not requestable is rejected just like an unknown one.
    if (!row || !row->requestable) return unexpected(CoreError::invalid_input("unsupported dashboard section: " + name));
    requested.insert(name);
  }
  return requested;
}

const std::string* function_name(const Json& entry) {
  // An entry may be a bare string or an object with a "name"; function_names skips entries without
  // a string name.
  return fields::string_value(entry.is_object() ? fields::find(entry, "name") : &entry);
}

std::vector<std::string_view> function_names(const Json& site_info) {
  // The views point into site_info's strings and are valid only while site_info lives and is
  // unchanged.
  std::vector<std::string_view> names;
  const Json* functions = fields::array_field(site_info, "functions");
  if (!functions) return names;
  names.reserve(functions->size());
  for (const Json& entry : *functions) {
    if (const std::string* text = function_name(entry)) names.emplace_back(*text);
  }
  return names;
}

std::set<std::string> capabilities(const Json& site_info) {
  std::set<std::string> offered;
  for (std::string_view name : function_names(site_info)) offered.emplace(name);
  return offered;
}

bool section_supported(const std::set<std::string>& offered, Section section) {
  const SectionRow& row = section_row(section);
  // Empty entries in needs_all count as met. An empty first needs_any entry means no alternative
  // is required; otherwise at least one non-empty listed function must be offered.
  const bool all_offered = std::all_of(row.needs_all.begin(), row.needs_all.end(), [&](std::string_view function) {
    return function.empty() || offers(offered, function);
  });
  const bool any_offered = row.needs_any.front().empty() ||
                           std::any_of(row.needs_any.begin(), row.needs_any.end(), [&](std::string_view function) {
                             return !function.empty() && offers(offered, function);
                           });
  return all_offered && any_offered;
}

std::optional<std::string_view> forum_discussions_function(const std::set<std::string>& offered) {
  // The first offered function in FORUM_DISCUSSIONS_FUNCTIONS order is chosen.
  for (std::string_view function : FORUM_DISCUSSIONS_FUNCTIONS)
    if (offers(offered, function)) return function;
  return std::nullopt;
}

bool announcements_supported(const std::set<std::string>& offered) {
  return section_supported(offered, Section::announcements);
}

Json capability_support(const Json& site_info) {
  const std::set<std::string> offered = capabilities(site_info);
  Json supported = Json::object();
  // Every table row gets a key, including rows that cannot be requested.
  for (const SectionRow& row : SECTION_TABLE) supported[std::string(row.name)] = section_supported(offered, row.section);
  return supported;
}

}  // namespace orvo
