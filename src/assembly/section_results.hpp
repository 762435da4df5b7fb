#pragma once
// Failure lines of the stages and the per-section results built from them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/section_table.hpp"
#include "platform/json/json.hpp"
#include "protocol/core_error.hpp"

namespace orvo {

// Section name -> RFC 3339 time at which its stage fetched.
using SectionTimestamps = std::map<std::string, std::string>;
// Section name -> object with `truncated` (boolean) and `available_count`.
using SectionMeta = std::map<std::string, Json>;

// "{label}: {message}", the error's message masked with redact.
std::string section_failure(std::string_view label, const CoreError& error);

// One line per label (the text before the first colon; "LMS" without one), in
// ascending byte order: the first line of the label, with " (n occurrences)"
// when it occurred n >= 2 times.
std::vector<std::string> aggregate_failures(std::vector<std::string> lines);

// The first line labelled with one of the section's labels ("{label}:").
std::optional<std::string> failure_for_section(const std::vector<std::string>& lines, std::string_view section);

// The wire error code a failure line carries.
std::string section_error_code(std::string_view line);

// The dashboard's `section_results`: one SectionResult per requested section.
Json build_section_results(const std::set<std::string>& requested, const SectionTimestamps& section_timestamps,
                           const Json& supported, const std::vector<std::string>& failures,
                           const SectionMeta& section_meta);

// The course view's `section_results`: assignments, grades, announcements, resources.
Json build_course_section_results(bool assignments, bool grades, bool announcements, bool resources,
                                  const std::vector<std::string>& failures);

}  // namespace orvo
