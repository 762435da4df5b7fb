/*
 * Fits dashboard and course payloads under MAX_PAYLOAD_BYTES by re-serialising the list or the
 * whole payload with json::size before every decision. Strings are clamped first. Each list over
 * LIST_TARGET_BYTES then loses a quarter of its items at a time, and each list that lost items is
 * marked truncated with its original count. While the whole payload is still over, lists are cut
 * from their tail, their item count found by halving.
 */
#include "support/remeasuring_fitter.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "assembly/payload_fitting.hpp"
#include "platform/json/writer.hpp"

namespace orvo::testing {
namespace {

// Pairs a key path in the dashboard payload with the section name marked when that list is cut.
struct Row {
  std::vector<std::string> path;
  std::string section;
};

const std::vector<Row>& dashboard_rows() {
  // The order matters: the overflow loop in remeasuring_fit_dashboard always cuts the first
  // non-empty list in this order.
  static const std::vector<Row> rows = {
      {{"sections", "grade_feedback"}, "grades"}, {{"announcements"}, "announcements"},
      {{"resources"}, "resources"},               {{"sections", "messages"}, "messages"},
      {{"sections", "notifications"}, "notifications"}, {{"sections", "new_assignments"}, "assignments"},
      {{"sections", "due_soon"}, "due_soon"},     {{"schedule"}, "schedule"},
  };
  return rows;
}

// Yields null when a step is not an object, a key is missing, or the end is not an array.
Json* list_at(Json& payload, const std::vector<std::string>& path) {
  Json* value = &payload;
  for (const std::string& key : path) {
    if (!value->is_object() || !value->contains(key)) return nullptr;
    value = &(*value)[key];
  }
  return value->is_array() ? value : nullptr;
}

// Returns whether items went and the count before. Example: 10 items over target lose 2, then 2,
// then 1 each round, and lists under 4 items lose one at a time.
std::pair<bool, std::size_t> trim(Json& list) {
  if (json::size(list) <= LIST_TARGET_BYTES) return {false, 0};
  const std::size_t initial = list.size();
  while (json::size(list) > LIST_TARGET_BYTES && !list.empty()) {
    std::size_t remove = list.size() < 4 ? 1 : list.size() / 4;
    for (std::size_t i = 0; i < remove; ++i) list.erase(list.size() - 1);
  }
  return {true, initial};
}

// The payload's size with only the first `kept` items of `list` in it.
std::size_t size_keeping(const Json& payload, Json& list, std::size_t kept) {
  // Moves the tail out, measures, then moves it back, so the list ends with the same items in the
  // same order.
  auto& items = list.get_ref<Json::array_t&>();
  Json::array_t rest(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(kept)),
                     std::make_move_iterator(items.end()));
  items.resize(kept);
  const std::size_t size = json::size(payload);
  items.insert(items.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return size;
}

// Drops the last item of a non-empty `list`, then more while the payload is
// over its limit. The payload grows with every item kept, so the number left
// is found by halving, the whole payload measured for each number tried.
void drop_last_items_while_over(Json& payload, Json& list) {
  // high starts at size - 1, so at least one item is always dropped. Rounding middle up lets low =
  // middle make progress: with 5 items the first try keeps 2.
  std::size_t low = 0, high = list.size() - 1;
  while (low < high) {
    const std::size_t middle = low + (high - low + 1) / 2;
    if (size_keeping(payload, list, middle) <= MAX_PAYLOAD_BYTES) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  list.get_ref<Json::array_t&>().resize(low);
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
  const std::vector<Row>& rows = dashboard_rows();
  // Each pass cuts the first list still holding items and records its size before the cut; the
  // loop stops once no listed section has items left.
  while (json::size(payload) > MAX_PAYLOAD_BYTES) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& candidate) {
      const Json* list = list_at(payload, candidate.path);
      return list && !list->empty();
    });
    if (row == rows.end()) break;
    Json& list = *list_at(payload, row->path);
    mark_section_truncated_with_available(payload, row->section, list.size());
    drop_last_items_while_over(payload, list);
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
    // Lists are handled in this order, so once the payload fits, later lists are only trimmed,
    // never cut.
    if (list && !list->empty() && json::size(payload) > MAX_PAYLOAD_BYTES) {
      mark_section_truncated(payload, key);
      drop_last_items_while_over(payload, *list);
    }
  }
}

}  // namespace orvo::testing
