#pragma once
// The enrolled courses of a site context: CourseSummary objects kept as their
// compact JSON texts, with their integer ids indexed, so that a site with very
// many courses costs little more than its summaries' bytes. One list is shared,
// unchanged, by the context cache and the requests that read it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/json.hpp"

namespace orvo {

class CourseList {
 public:
  CourseList() = default;
  explicit CourseList(const std::vector<Json>& summaries);

  // Adds a summary at the end.
  void push_back(const Json& summary);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }

  // The summary at `position`, built anew.
  Json summary(std::size_t position) const;
  // Every summary, built anew.
  std::vector<Json> summaries() const;
  // Its compact JSON text.
  std::string_view summary_text(std::size_t position) const;
  // Its `id` when that is an integer in the signed 64-bit range.
  std::optional<std::int64_t> id(std::size_t position) const;
  // The position of the first course whose integer id is `id`.
  std::optional<std::size_t> find(std::int64_t id) const;
  // The size of the whole list as compact JSON.
  std::size_t list_bytes() const { return texts_.size() + 2 + (ends_.empty() ? 0 : ends_.size() - 1); }

 private:
  std::string texts_;
  std::vector<std::size_t> ends_;
  std::vector<std::optional<std::int64_t>> ids_;
  std::unordered_map<std::int64_t, std::size_t> first_with_id_;
};

using SharedCourseList = std::shared_ptr<const CourseList>;

}  // namespace orvo
