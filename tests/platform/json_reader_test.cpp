#include <gtest/gtest.h>

#include "platform/json/reader.hpp"

namespace orvo {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, AcceptsNestingUpTo128Levels) {
  EXPECT_TRUE(json::read("{\"a\":" + nested(127) + "}").has_value());
  EXPECT_FALSE(json::read("{\"a\":" + nested(128) + "}").has_value());
  EXPECT_TRUE(json::read(nested(128)).has_value());
  auto too_deep = json::read(nested(129));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ("nesting deeper than 128 levels", too_deep.error());
}

TEST(JsonReader, BracketsInsideStringsDoNotCountAsNesting) {
  std::string text = "[\"" + std::string(500, '[') + "\\\"\"]";
  EXPECT_TRUE(json::read(text).has_value());
}

TEST(JsonReader, RefusesWithoutThrowing) {
  const std::string bad[] = {
      "",                        // nothing
      "{} {}",                   // two values
      "{\"a\":1} x",             // trailing garbage
      "\xEF\xBB\xBF{}",          // byte-order mark
      "\"\xff\"",                // invalid UTF-8
      "\"\xc3\"",                // truncated UTF-8
      "[1,]",                    // trailing comma
      "{'a':1}",                 // single quotes
      "\"\\ud800\"",             // lone surrogate escape
      std::string(2 * 1024 * 1024, '['),
  };
  for (const std::string& text : bad) {
    auto result = json::read(text);
    EXPECT_FALSE(result.has_value()) << text.substr(0, 20);
    if (!result) {
      EXPECT_FALSE(result.error().empty());
    }
  }
}

TEST(JsonReader, DescribesTheFaultWithoutTheLibraryTag) {
  auto result = json::read("[1,");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(0u, result.error().find("parse error")) << result.error();
}

TEST(JsonReader, AllowsJsonWhitespaceAround) {
  auto result = json::read(" \t\r\n{\"a\":[1,2.5,\"x\"]}\r\n");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(2.5, (*result)["a"][1].get<double>());
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

TEST(JsonReader, DescribesInvalidBytesAsValidUtf8) {
  auto result = json::read("[\"\xff\xfe\"]");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(std::string::npos, result.error().find("\xEF\xBF\xBD")) << result.error();
  EXPECT_EQ(std::string::npos, result.error().find('\xff'));
  EXPECT_TRUE(json::read(Json(result.error()).dump()).has_value());
}

}  // namespace
}  // namespace orvo
