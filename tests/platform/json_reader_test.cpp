#include <gtest/gtest.h>

#include <string>
#include <vector>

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

using namespace std::string_literals;

// A text that could not be read may hold secrets: its description names the
// kind of fault and where it is, and quotes none of its bytes.
TEST(JsonReader, DescribesTheFaultByKindAndPositionOnly) {
  struct Case {
    std::string text;
    std::string description;
  };
  const Case cases[] = {
      {"[1,",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"a":"secret" x})",
       "parse error at line 1, column 15: syntax error while parsing object - invalid literal; expected '}'"},
      {R"({"a":"secret)",
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: missing closing quote"},
      {R"({"a":"sec\qret"})",
       "parse error at line 1, column 11: syntax error while parsing value - invalid string: forbidden character after backslash"},
      {"{\"a\":\"sec\x01ret\"}",
       "parse error at line 1, column 10: syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
      {"[\"\xff\xfe\"]",
       "parse error at line 1, column 3: syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
      {"{\n\"a\":[12345678e999]}", "number overflow at line 2, column 17"},
      {"123\0"s,
       "parse error at line 1, column 4: syntax error while parsing value - unexpected NUL byte; expected end of input"},
      {"{\"a\":1}\n \0secret"s,
       "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL byte; expected end of input"},
  };
  for (const Case& c : cases) {
    auto result = json::read(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(c.description, result.error()) << c.text;
    auto by_library = json::read_by_library(c.text);
    ASSERT_FALSE(by_library.has_value()) << c.text;
    EXPECT_EQ(c.description, by_library.error()) << c.text;
  }
}

// The library's parser stops at a NUL byte as at the end of the text; the
// text is refused all the same, by every reading.
TEST(JsonReader, RefusesANulByteAfterTheValue) {
  const std::string text = "{\"a\":1}\0{\"b\":2}"s;
  EXPECT_FALSE(json::read(text).has_value());
  EXPECT_FALSE(json::read_parts(text, json::WHOLE_JSON).has_value());
  json::TopLevelKeyObserver observer{[](const std::string&) { return true; }, "refused"};
  EXPECT_FALSE(json::read(text, &observer).has_value());
  EXPECT_TRUE(json::read("{\"a\":1}").has_value());
}

// The observer sees each top-level key once, in order, repeats included; its
// refusal or the text's first fault, whichever comes first, fails the reading.
TEST(JsonReader, ShowsTopLevelKeysToTheObserverInOrder) {
  std::vector<std::string> seen;
  json::TopLevelKeyObserver observer{[&](const std::string& key) {
                                       seen.push_back(key);
                                       return key != "stop";
                                     },
                                     "refused"};
  auto read = [&](const std::string& text) {
    seen.clear();
    return json::read(text, &observer);
  };
  ASSERT_TRUE(read(R"({"a":{"x":1},"b":[{"y":2}],"a":3})").has_value());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "a"}), seen);
  ASSERT_TRUE(read(R"([{"a":1}])").has_value());
  EXPECT_TRUE(seen.empty());

  auto refused = read(R"({"a":1,"stop":2,"c":3})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ("refused", refused.error());
  EXPECT_EQ((std::vector<std::string>{"a", "stop"}), seen);

  auto fault_after_refusal = read(R"({"a":1,"stop":2,"c":3 x})");
  ASSERT_FALSE(fault_after_refusal.has_value());
  EXPECT_EQ("refused", fault_after_refusal.error());
  EXPECT_EQ((std::vector<std::string>{"a", "stop"}), seen);

  auto fault_before_refusal = read(R"({"a":1 x,"stop":2})");
  ASSERT_FALSE(fault_before_refusal.has_value());
  EXPECT_EQ(0u, fault_before_refusal.error().find("parse error")) << fault_before_refusal.error();
  EXPECT_EQ((std::vector<std::string>{"a"}), seen);
}

}  // namespace
}  // namespace orvo
