#pragma once
// Parts of dashboard and course payloads for the fitting tests.

#include <cstddef>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "platform/json/writer.hpp"

namespace orvo::testing {

// A fresh SectionResult with the given `available_count`.
inline Json section_result(Json available = nullptr) {
  return {{"status", "success"}, {"truncated", false}, {"available_count", std::move(available)},
          {"error", nullptr},    {"error_code", nullptr}, {"retry_after_seconds", nullptr}};
}

// A list of strings (each at most MAX_PAYLOAD_TEXT_CHARS, so never cut) taking
// exactly `bytes` bytes (2 or at least 4), for padding.
inline Json padding(std::size_t bytes) {
  Json list = Json::array();
  const std::size_t inside = bytes - 2;
  if (inside > 0) {
    // n elements of 2 to 2002 bytes each and n - 1 commas.
    const std::size_t count = (inside + 1 + 2002) / 2003;
    const std::size_t total = inside - (count - 1);
    for (std::size_t i = 0; i < count; ++i) list.push_back(std::string(total / count + (i < total % count ? 1 : 0) - 2, 'p'));
  }
  EXPECT_EQ(bytes, json::size(list));
  return list;
}

}  // namespace orvo::testing
