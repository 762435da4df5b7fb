#include "support/remeasuring_fitter.hpp"

#include <string>
#include <utility>
#include <vector>

#include "assembly/payload_fitting.hpp"
#include "platform/json/writer.hpp"

namespace orvo::testing {
namespace {

struct Row {
  std::vector<std::string> path;
  std::string section;
};

const std::vector<Row>& dashboard_rows() {
  static const std::vector<Row> rows = {
      {{"sections", "grade_feedback"}, "grades"}, {{"announcements"}, "announcements"},
      {{"resources"}, "resources"},               {{"sections", "messages"}, "messages"},
      {{"sections", "notifications"}, "notifications"}, {{"sections", "new_assignments"}, "assignments"},
      {{"sections", "due_soon"}, "due_soon"},     {{"schedule"}, "schedule"},
  };
  return rows;
}

Json* list_at(Json& payload, const std::vector<std::string>& path) {
  Json* value = &payload;
  for (const std::string& key : path) {
    if (!value->is_object() || !value->contains(key)) return nullptr;
    value = &(*value)[key];
  }
  return value->is_array() ? value : nullptr;
}

std::pair<bool, std::size_t> trim(Json& list) {
  if (json::size(list) <= LIST_TARGET_BYTES) return {false, 0};
  const std::size_t initial = list.size();
  while (json::size(list) > LIST_TARGET_BYTES && !list.empty()) {
    std::size_t remove = list.size() < 4 ? 1 : list.size() / 4;
    for (std::size_t i = 0; i < remove; ++i) list.erase(list.size() - 1);
  }
  return {true, initial};
}

}  // namespace

void remeasuring_fit_dashboard(Json& payload) {
  clamp_payload_strings(payload);
  for (const Row& row : dashboard_rows()) {
    if (Json* list = list_at(payload, row.path)) {
      auto [dropped, initial] = trim(*list);
      if (dropped) mark_section_truncated_with_available(payload, row.section, initial);
    }
  }
  while (json::size(payload) > MAX_PAYLOAD_BYTES) {
    bool removed = false;
    for (const Row& row : dashboard_rows()) {
      Json* list = list_at(payload, row.path);
      if (!list || list->empty()) continue;
      const std::size_t length = list->size();
      list->erase(length - 1);
      mark_section_truncated_with_available(payload, row.section, length);
      removed = true;
      break;
    }
    if (!removed) break;
  }
}

void remeasuring_fit_course(Json& payload) {
  clamp_payload_strings(payload);
  for (const char* key : {"grades", "announcements", "resources", "assignments"}) {
    Json* list = list_at(payload, {key});
    if (list) {
      auto [dropped, initial] = trim(*list);
      if (dropped) mark_section_truncated_with_available(payload, key, initial);
    }
    while (json::size(payload) > MAX_PAYLOAD_BYTES && list && !list->empty()) {
      list->erase(list->size() - 1);
      mark_section_truncated(payload, key);
    }
  }
}

}  // namespace orvo::testing
