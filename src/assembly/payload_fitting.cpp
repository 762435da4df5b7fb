#include "assembly/payload_fitting.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "assembly/section_table.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/text.hpp"

namespace orvo {
namespace {

// A payload list that fitting may shorten and the section whose result
// records its losses.
struct FitList {
  ListPlace place;
  std::string_view section;
};

constexpr std::size_t list_count(ListPlace SectionRow::*place) {
  std::size_t count = 0;
  for (const SectionRow& row : SECTION_TABLE) count += (row.*place).outer.empty() ? 0 : 1;
  return count;
}

// The payload lists at `place` of each section, in the table's order: the
// order in which they lose items.
template <std::size_t N>
constexpr std::array<FitList, N> fit_lists(ListPlace SectionRow::*place) {
  std::array<FitList, N> lists{};
  std::size_t next = 0;
  for (const SectionRow& row : SECTION_TABLE)
    if (!(row.*place).outer.empty()) lists.at(next++) = {row.*place, row.name};
  return lists;
}

constexpr auto DASHBOARD_LISTS = fit_lists<list_count(&SectionRow::dashboard_list)>(&SectionRow::dashboard_list);
// The course payload's lists are all top-level, `grades` first.
constexpr auto COURSE_LISTS = fit_lists<list_count(&SectionRow::course_list)>(&SectionRow::course_list);
static_assert(COURSE_LISTS.front().section == "grades", "omitted grade items are counted for the first course list");

Json* list_at(Json& payload, const ListPlace& place) {
  if (place.inner.empty()) return fields::array_field(payload, place.outer);
  Json* outer = fields::find(payload, place.outer);
  return outer ? fields::array_field(*outer, place.inner) : nullptr;
}

Json* section_result(Json& payload, std::string_view section) {
  Json* results = fields::find(payload, "section_results");
  Json* result = results ? fields::find(*results, section) : nullptr;
  return result && result->is_object() ? result : nullptr;
}

// Whether marking the section result would leave it as it is: it is already
// partial and truncated and (when a count is given) holds a count at least as large.
bool already_marked(const Json& result, std::optional<std::size_t> count) {
  auto status = result.find("status");
  auto truncated = result.find("truncated");
  if (status == result.end() || *status != "partial" || truncated == result.end() || *truncated != true) return false;
  if (!count) return true;
  auto available = result.find("available_count");
  return available != result.end() && available->is_number_unsigned() &&
         available->get<std::uint64_t>() >= *count;
}

// Marks a section result and gives the change of the payload's size in bytes.
std::int64_t mark_and_measure(Json& payload, std::string_view section, std::optional<std::size_t> count) {
  Json* result = section_result(payload, section);
  if (!result || already_marked(*result, count)) return 0;
  const auto before = static_cast<std::int64_t>(json::size(*result));
  if (count) {
    mark_section_truncated_with_available(payload, section, *count);
  } else {
    mark_section_truncated(payload, section);
  }
  return static_cast<std::int64_t>(json::size(*result)) - before;
}

// A list with the sizes of its elements, measured once: the compact JSON of
// a list is its elements' texts joined by commas inside brackets. It may
// stand for a longer list whose `omitted` last elements were never built:
// they are known only to lie beyond LIST_TARGET_BYTES, which trimming always
// removes before anything else.
class SizedList {
 public:
  SizedList(Json& list, std::size_t omitted) : list_(list), omitted_(omitted) {
    sizes_.reserve(list.size());
    for (const Json& element : list) {
      sizes_.push_back(json::size(element));
      bytes_ += sizes_.back();
    }
    if (!sizes_.empty()) bytes_ += sizes_.size() - 1;
  }

  // Exchanges the list's value with another (to set the list aside).
  void swap(Json& other) { list_.swap(other); }

  std::size_t length() const { return sizes_.size() + omitted_; }
  bool empty() const { return length() == 0; }
  // The size of the built elements as a list (the whole list once trimmed).
  std::size_t bytes() const { return bytes_; }

  // trim_array_to_target: drops a quarter of the elements (one when fewer
  // than 4) from the end until the list takes at most LIST_TARGET_BYTES.
  // Gives the length before, or none when nothing was dropped.
  std::optional<std::size_t> trim() {
    if (omitted_ == 0 && bytes_ <= LIST_TARGET_BYTES) return std::nullopt;
    const std::size_t initial = length();
    const std::size_t built = sizes_.size();
    std::size_t kept = initial;
    auto fits = [&] { return kept <= built && bytes_ <= LIST_TARGET_BYTES; };
    while (!fits() && kept > 0) {
      const std::size_t remove = kept < 4 ? 1 : kept / 4;
      for (std::size_t i = 0; i < remove; ++i) {
        --kept;
        if (kept < built) bytes_ -= sizes_[kept] + (kept > 0 ? 1 : 0);
      }
    }
    omitted_ = 0;
    if (kept < built) {
      sizes_.resize(kept);
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(kept), list_.end());
    }
    return initial;
  }

  // Removes the last element of a trimmed list; gives the bytes it took in the list.
  std::size_t pop_last() {
    const std::size_t removed = sizes_.back() + (sizes_.size() > 1 ? 1 : 0);
    sizes_.pop_back();
    list_.erase(list_.size() - 1);
    bytes_ -= removed;
    return removed;
  }

 private:
  Json& list_;
  std::vector<std::size_t> sizes_;
  std::size_t bytes_ = 2;
  std::size_t omitted_ = 0;
};

std::size_t omitted_from(const OmittedItems& omitted, std::string_view section) {
  auto found = omitted.find(section);
  return found == omitted.end() ? 0 : found->second;
}

// The payload's size, counting the listed lists by their known sizes instead
// of measuring them again.
std::size_t size_without_lists(Json& payload, std::vector<std::optional<SizedList>>& lists) {
  std::vector<Json> set_aside;
  set_aside.reserve(lists.size());
  for (auto& list : lists) {
    if (!list) continue;
    set_aside.push_back(Json::array());
    list->swap(set_aside.back());
  }
  std::size_t size = json::size(payload);
  std::size_t next = 0;
  for (auto& list : lists) {
    if (!list) continue;
    list->swap(set_aside[next++]);
    size += list->bytes() - 2;
  }
  return size;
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
  if (!list.is_array()) return {false, 0};
  auto initial = SizedList(list, 0).trim();
  return {initial.has_value(), initial.value_or(0)};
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
  if (const Json* existing = fields::find(*result, "available_count")) {
    if (existing->is_number_unsigned()) {
      available = std::max(available, existing->get<std::uint64_t>());
    } else if (existing->is_number_integer() && existing->get<std::int64_t>() >= 0) {
      available = std::max(available, static_cast<std::uint64_t>(existing->get<std::int64_t>()));
    }
  }
  (*result)["available_count"] = available;
}

void fit_dashboard_payload(Json& payload, const OmittedItems& omitted) {
  clamp_payload_strings(payload);

  // Each listed list is measured once, element by element; the rest of the
  // payload once, with the lists set aside. The size is then kept up to date
  // with each removed element and each changed section result.
  std::vector<std::optional<SizedList>> lists;
  lists.reserve(DASHBOARD_LISTS.size());
  for (const FitList& entry : DASHBOARD_LISTS) {
    Json* list = list_at(payload, entry.place);
    lists.emplace_back();
    if (!list) continue;
    lists.back().emplace(*list, omitted_from(omitted, entry.section));
    if (auto initial = lists.back()->trim()) mark_section_truncated_with_available(payload, entry.section, *initial);
  }
  auto size = static_cast<std::int64_t>(size_without_lists(payload, lists));

  while (size > static_cast<std::int64_t>(MAX_PAYLOAD_BYTES)) {
    auto next = std::find_if(lists.begin(), lists.end(), [](const auto& list) { return list && !list->empty(); });
    if (next == lists.end()) break;
    const FitList& entry = DASHBOARD_LISTS[static_cast<std::size_t>(next - lists.begin())];
    const std::size_t length = (*next)->length();
    size -= static_cast<std::int64_t>((*next)->pop_last());
    size += mark_and_measure(payload, entry.section, length);
  }
}

void fit_course_payload(Json& payload, std::size_t omitted_grades) {
  fit_course_payload(payload, {{std::string(COURSE_LISTS.front().section), {omitted_grades, 0}}});
}

void fit_course_payload(Json& payload, const OmittedCourseItems& omitted) {
  clamp_payload_strings(payload);

  auto tail_of = [&](const FitList& entry) {
    auto found = omitted.find(entry.section);
    return found == omitted.end() ? OmittedTail{} : found->second;
  };
  auto size = static_cast<std::int64_t>(json::size(payload));
  for (const FitList& entry : COURSE_LISTS) {
    if (list_at(payload, entry.place)) size += static_cast<std::int64_t>(tail_of(entry).bytes);
  }
  for (const FitList& entry : COURSE_LISTS) {
    Json* found = list_at(payload, entry.place);
    if (!found) continue;
    const OmittedTail tail = tail_of(entry);
    SizedList list(*found, tail.items);
    const std::size_t before = list.bytes() + tail.bytes;
    auto initial = list.trim();
    size -= static_cast<std::int64_t>(before - list.bytes());
    if (initial) size += mark_and_measure(payload, entry.section, *initial);
    while (size > static_cast<std::int64_t>(MAX_PAYLOAD_BYTES) && !list.empty()) {
      size -= static_cast<std::int64_t>(list.pop_last());
      size += mark_and_measure(payload, entry.section, std::nullopt);
    }
  }
}

}  // namespace orvo
