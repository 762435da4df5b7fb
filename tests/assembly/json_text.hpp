#pragma once
// JSON values written as text in tests.

#include <string_view>

#include <gtest/gtest.h>

#include "platform/json/reader.hpp"

namespace orvo::testing {

inline Json json_of(std::string_view text) {
  auto value = json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

}  // namespace orvo::testing
