/*
 * Turns the failure lines of the fetch stages into per-section result objects. section_failure
 * writes "label: message" lines and aggregate_failures collapses them per label.
 * failure_for_section matches a section's labels against those lines. The two builders combine the
 * matches with support flags, fetch timestamps and truncation metadata into status, error and
 * error_code fields.
 */
#include "assembly/section_results.hpp"

#include <array>
#include <utility>

#include "platform/json/fields.hpp"
#include "protocol/redact.hpp"

namespace orvo {
namespace {

// The label of a line without a colon.
constexpr std::string_view UNLABELLED = "LMS";

// Whether the line begins with "{label}:".
bool labelled_with(std::string_view line, std::string_view label) {
  // The colon must follow the label at once, so label "Grades" matches "Grades: x" but not
  // "Grades2: x" or "Grades : x". An empty label matches nothing.
  return !label.empty() && line.starts_with(label) && line.substr(label.size()).starts_with(':');
}

// Substrings of a failure line and the wire code each gives; the first found decides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ERROR_CODES = {{
    {"rate limit", "rate_limited"},
    {"timed out", "timeout"},
    {"service unavailable", "service_unavailable"},
    {"authentication failed", "authentication_failed"},
    {"network request failed", "network_failed"},
}};
// Used when no substring matches, e.g. "Grades: bad JSON" gives "invalid_response".
constexpr std::string_view FALLBACK_ERROR_CODE = "invalid_response";

// Without a failure, both error and error_code are JSON null rather than absent.
Json failure_json(const std::optional<std::string>& failure) { return failure ? Json(*failure) : Json(nullptr); }

Json error_code_json(const std::optional<std::string>& failure) {
  return failure ? Json(section_error_code(*failure)) : Json(nullptr);
}

}  // namespace

// Only the message is redacted; the label is kept verbatim, since the matching below relies on it.
std::string section_failure(std::string_view label, const CoreError& error) {
  std::string line(label);
  line += ": ";
  line += redact(error.to_string());
  return line;
}

std::vector<std::string> aggregate_failures(std::vector<std::string> lines) {
  std::map<std::string, std::pair<std::string, std::size_t>> by_label;
  for (std::string& line : lines) {
    // Only the first colon splits, so colons inside the message stay part of the line; a line with
    // no colon is grouped under "LMS".
    std::size_t colon = line.find(':');
    std::string label = colon == std::string::npos ? std::string(UNLABELLED) : line.substr(0, colon);
    // try_emplace keeps the first line of a label and later lines only raise the count: "Grades:
    // a" then "Grades: b" gives "Grades: a (2 occurrences)".
    auto [entry, inserted] = by_label.try_emplace(std::move(label), std::move(line), 0);
    ++entry->second.second;
  }
  std::vector<std::string> merged;
  merged.reserve(by_label.size());
  // The map iterates labels in ascending order, so the output follows label order, not input
  // order.
  for (auto& [label, entry] : by_label) {
    auto& [line, count] = entry;
    if (count >= 2) line += " (" + std::to_string(count) + " occurrences)";
    merged.push_back(std::move(line));
  }
  return merged;
}

// An unknown section gives none.
std::optional<std::string> failure_for_section(const std::vector<std::string>& lines, std::string_view section) {
  const SectionRow* row = find_section_row(section);
  if (!row) return std::nullopt;
  // Lines form the outer loop, so the earliest matching line wins whichever of the section's
  // labels it carries.
  for (const std::string& line : lines)
    for (std::string_view label : row->labels)
      if (labelled_with(line, label)) return line;
  return std::nullopt;
}

std::string section_error_code(std::string_view line) {
  // The table's order decides when several needles occur: "rate limit hit, timed out" gives
  // "rate_limited". The search is case-sensitive, so "Timed out" falls back.
  for (const auto& [needle, code] : ERROR_CODES)
    if (line.find(needle) != std::string_view::npos) return std::string(code);
  return std::string(FALLBACK_ERROR_CODE);
}

Json build_section_results(const std::set<std::string>& requested, const SectionTimestamps& section_timestamps,
                           const Json& supported, const std::vector<std::string>& failures,
                           const SectionMeta& section_meta) {
  Json results = Json::object();
  for (const std::string& name : requested) {
    const bool is_supported = fields::is_true_field(supported, name);
    const std::optional<std::string> failure = failure_for_section(failures, name);
    auto meta_entry = section_meta.find(name);
    // A section without meta is read as an empty object, so it is not truncated.
    const Json meta = meta_entry == section_meta.end() ? Json::object() : meta_entry->second;
    auto stamp = section_timestamps.find(name);
    Json refreshed_at = stamp == section_timestamps.end() ? Json(nullptr) : Json(stamp->second);
    const bool truncated = fields::is_true_field(meta, "truncated");

    // Precedence is unsupported, then truncated, then failure. A failed section that still has a
    // fetch time reports "partial"; one without reports "failed".
    std::string_view status = "success";
    if (!is_supported) {
      status = "unsupported";
    } else if (truncated) {
      status = "partial";
    } else if (failure) {
      status = refreshed_at.is_null() ? "failed" : "partial";
    }

    Json result = Json::object();
    result["status"] = status;
    result["refreshed_at"] = std::move(refreshed_at);
    result["error"] = failure_json(failure);
    result["error_code"] = error_code_json(failure);
    result["truncated"] = truncated;
    result["available_count"] = fields::copy_or(meta, "available_count");
    result["retry_after_seconds"] = fields::copy_or(meta, "retry_after_seconds");
    results[name] = std::move(result);
  }
  return results;
}

// There are no timestamps or meta here: a supported section with a failure is always "failed",
// never truncated, and its counts are null.
Json build_course_section_results(bool assignments, bool grades, bool announcements, bool resources,
                                  const std::vector<std::string>& failures) {
  const std::array<std::pair<Section, bool>, 4> sections = {{{Section::assignments, assignments},
                                                            {Section::grades, grades},
                                                            {Section::announcements, announcements},
                                                            {Section::resources, resources}}};
  Json results = Json::object();
  for (const auto& [section, is_supported] : sections) {
    const std::string_view name = section_name(section);
    const std::optional<std::string> failure = failure_for_section(failures, name);
    Json result = Json::object();
    // An unsupported section reports "unsupported" even when a failure line matches it, though
    // error and error_code still carry that line.
    result["status"] = !is_supported ? "unsupported" : failure ? "failed" : "success";
    result["error"] = failure_json(failure);
    result["error_code"] = error_code_json(failure);
    result["truncated"] = false;
    result["available_count"] = nullptr;
    result["retry_after_seconds"] = nullptr;
    results[std::string(name)] = std::move(result);
  }
  return results;
}

}  // namespace orvo
