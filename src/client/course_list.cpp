/*
 * Keeps course summaries back to back in one string, with an end offset per summary, and parses
 * one back only when asked. Integer ids are kept per position and also indexed by first occurrence
 * for find.
 */
#include "client/course_list.hpp"

#include "platform/invariant.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace orvo {

CourseList::CourseList(const std::vector<Json>& summaries) {
  for (const Json& summary : summaries) push_back(summary);
}

std::vector<Json> CourseList::summaries() const {
  std::vector<Json> all;
  all.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) all.push_back(summary(i));
  return all;
}

void CourseList::push_back(const Json& summary) {
  // Summary i ends at ends_[i] and starts at the previous end, or at 0. Only the first position of
  // an id enters the index. A later duplicate is reachable by position only, and a summary without
  // an integer id is not indexed.
  if (json::write(summary, texts_)) invariant_failure("a course summary is written");
  ends_.push_back(texts_.size());
  const std::optional<std::int64_t> integer_id = fields::integer_field(summary, "id");
  ids_.push_back(integer_id);
  if (integer_id) first_with_id_.try_emplace(*integer_id, ends_.size() - 1);
}

std::string_view CourseList::summary_text(std::size_t position) const {
  // With ends_ {10, 25}, position 1 is bytes 10 to 25 (15 bytes). at() throws for a position past
  // the end.
  const std::size_t begin = position == 0 ? 0 : ends_.at(position - 1);
  return std::string_view(texts_).substr(begin, ends_.at(position) - begin);
}

Json CourseList::summary(std::size_t position) const {
  auto value = json::read(summary_text(position));
  if (!value) invariant_failure("a stored course summary reads back");
  return std::move(value).value();
}

std::optional<std::int64_t> CourseList::id(std::size_t position) const { return ids_.at(position); }

std::optional<std::size_t> CourseList::find(std::int64_t id) const {
  auto found = first_with_id_.find(id);
  if (found == first_with_id_.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvo
