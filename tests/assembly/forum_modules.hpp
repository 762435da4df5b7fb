#pragma once
// The forum modules a course-contents reply gives, all at once, for tests.

#include <optional>
#include <vector>

#include "assembly/item_builders.hpp"
#include "platform/json/writer.hpp"

namespace orvo::testing {

inline std::vector<Json> forum_modules_of(const Json& reply) {
  const std::string text = json::to_text(reply);
  std::vector<Json> modules;
  ForumModules forums(text);
  while (std::optional<Json> module = forums.next()) modules.push_back(std::move(*module));
  return modules;
}

}  // namespace orvo::testing
