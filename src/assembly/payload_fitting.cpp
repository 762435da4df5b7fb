#include "assembly/payload_fitting.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/json/writer.hpp"
#include "platform/text/text.hpp"

namespace orvo {
namespace {

// A list of the dashboard payload that fitting may shorten: the list under
// `outer` (or under `outer`.`inner`), whose losses are recorded for `section`.
struct DashboardList {
  std::string_view outer;
  std::string_view inner;  // empty for a top-level list
  std::string_view section;
};

// In the order in which they lose items.
constexpr std::array<DashboardList, 8> DASHBOARD_LISTS = {{
    {"sections", "grade_feedback", "grades"},
    {"announcements", "", "announcements"},
    {"resources", "", "resources"},
    {"sections", "messages", "messages"},
    {"sections", "notifications", "notifications"},
    {"sections", "new_assignments", "assignments"},
    {"sections", "due_soon", "due_soon"},
    {"schedule", "", "schedule"},
}};

// The top-level lists of the course payload, each recorded under its own name.
constexpr std::array<std::string_view, 4> COURSE_LISTS = {"grades", "announcements", "resources", "assignments"};

Json* member(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Json* array_member(Json& object, std::string_view key) {
  Json* value = member(object, key);
  return value && value->is_array() ? value : nullptr;
}

Json* dashboard_list(Json& payload, const DashboardList& row) {
  if (row.inner.empty()) return array_member(payload, row.outer);
  Json* outer = member(payload, row.outer);
  return outer ? array_member(*outer, row.inner) : nullptr;
}

Json* section_result(Json& payload, std::string_view section) {
  Json* results = member(payload, "section_results");
  Json* result = results ? member(*results, section) : nullptr;
  return result && result->is_object() ? result : nullptr;
}

// Marks a section result and gives the change of the payload's size in bytes.
std::int64_t mark_and_measure(Json& payload, std::string_view section, std::optional<std::size_t> count) {
  Json* result = section_result(payload, section);
  if (!result) return 0;
  const auto before = static_cast<std::int64_t>(json::size(*result));
  if (count) {
    mark_section_truncated_with_available(payload, section, *count);
  } else {
    mark_section_truncated(payload, section);
  }
  return static_cast<std::int64_t>(json::size(*result)) - before;
}

// Removes a list's last element and gives the bytes it took in the list.
std::size_t pop_last(Json& list) {
  const std::size_t removed = json::size(list.back()) + (list.size() > 1 ? 1 : 0);
  list.erase(list.size() - 1);
  return removed;
}

struct Trim {
  bool dropped = false;
  std::size_t initial_length = 0;
  std::size_t bytes_removed = 0;
};

// trim_array_to_target, measuring each element once: the compact JSON of a
// list is its elements' texts joined by commas inside brackets.
Trim trim_list(Json& list) {
  if (!list.is_array()) return {};
  std::vector<std::size_t> sizes;
  sizes.reserve(list.size());
  std::size_t size = 2;
  for (const Json& element : list) {
    sizes.push_back(json::size(element));
    size += sizes.back();
  }
  if (!sizes.empty()) size += sizes.size() - 1;
  if (size <= LIST_TARGET_BYTES) return {};

  const std::size_t initial_size = size;
  std::size_t length = sizes.size();
  while (size > LIST_TARGET_BYTES && length > 0) {
    const std::size_t remove = length < 4 ? 1 : length / 4;
    for (std::size_t i = 0; i < remove; ++i) {
      --length;
      size -= sizes[length] + (length > 0 ? 1 : 0);
    }
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(length), list.end());
  return {true, sizes.size(), initial_size - size};
}

}  // namespace

void clamp_payload_strings(Json& value) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      auto& text = current->get_ref<std::string&>();
      // A text of at most MAX_PAYLOAD_TEXT_CHARS bytes has at most as many characters.
      if (text.size() > MAX_PAYLOAD_TEXT_CHARS) text.resize(text::first_chars(text, MAX_PAYLOAD_TEXT_CHARS).size());
    } else if (current->is_structured()) {
      for (Json& child : *current) pending.push_back(&child);
    }
  }
}

std::pair<bool, std::size_t> trim_array_to_target(Json& list) {
  Trim trim = trim_list(list);
  return {trim.dropped, trim.initial_length};
}

void mark_section_truncated(Json& payload, std::string_view section) {
  Json* result = section_result(payload, section);
  if (!result) return;
  (*result)["status"] = "partial";
  (*result)["truncated"] = true;
}

void mark_section_truncated_with_available(Json& payload, std::string_view section, std::size_t count) {
  mark_section_truncated(payload, section);
  Json* result = section_result(payload, section);
  if (!result) return;
  std::uint64_t available = count;
  if (const Json* existing = member(*result, "available_count")) {
    if (existing->is_number_unsigned()) {
      available = std::max(available, existing->get<std::uint64_t>());
    } else if (existing->is_number_integer() && existing->get<std::int64_t>() >= 0) {
      available = std::max(available, static_cast<std::uint64_t>(existing->get<std::int64_t>()));
    }
  }
  (*result)["available_count"] = available;
}

void fit_dashboard_payload(Json& payload) {
  clamp_payload_strings(payload);

  for (const DashboardList& row : DASHBOARD_LISTS) {
    Json* list = dashboard_list(payload, row);
    if (!list) continue;
    Trim trim = trim_list(*list);
    if (trim.dropped) mark_section_truncated_with_available(payload, row.section, trim.initial_length);
  }

  // The payload's size is measured once and then kept up to date with the
  // size of each removed element and of each changed section result.
  auto size = static_cast<std::int64_t>(json::size(payload));
  while (size > static_cast<std::int64_t>(MAX_PAYLOAD_BYTES)) {
    const DashboardList* row = nullptr;
    Json* list = nullptr;
    for (const DashboardList& candidate : DASHBOARD_LISTS) {
      list = dashboard_list(payload, candidate);
      if (list && !list->empty()) {
        row = &candidate;
        break;
      }
    }
    if (!row) break;
    const std::size_t length = list->size();
    size -= static_cast<std::int64_t>(pop_last(*list));
    size += mark_and_measure(payload, row->section, length);
  }
}

void fit_course_payload(Json& payload) {
  clamp_payload_strings(payload);

  auto size = static_cast<std::int64_t>(json::size(payload));
  for (std::string_view key : COURSE_LISTS) {
    Json* list = array_member(payload, key);
    if (!list) continue;
    Trim trim = trim_list(*list);
    size -= static_cast<std::int64_t>(trim.bytes_removed);
    if (trim.dropped) size += mark_and_measure(payload, key, trim.initial_length);
    while (size > static_cast<std::int64_t>(MAX_PAYLOAD_BYTES) && !list->empty()) {
      size -= static_cast<std::int64_t>(pop_last(*list));
      size += mark_and_measure(payload, key, std::nullopt);
    }
  }
}

}  // namespace orvo
