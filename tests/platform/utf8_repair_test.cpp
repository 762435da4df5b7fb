/*
 * Checks text::repair_utf8 against a table of inputs: well-formed text passes through byte for
 * byte, while each byte that cannot start or continue a valid sequence becomes its own copy of R.
 * A bad sequence of n bytes therefore yields n copies rather than one.
 */
#include <gtest/gtest.h>

#include "platform/text/utf8_repair.hpp"

namespace orvo {
namespace {

TEST(RepairUtf8, ReplacesEachStrayByteAndKeepsWellFormedSequences) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\xff" "b", "a" + R + "b"},
      {"\xc3", R},                            // truncated
      {"\xc0\xaf", R + R},                    // overlong
      {"\xed\xa0\x80", R + R + R},            // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},    // above U+10FFFF
      {"\xe2\x82" "x", R + R + "x"},
  };
  // Streaming c.input into the failure message shows which row broke.
  for (const Case& c : cases) EXPECT_EQ(c.expected, text::repair_utf8(c.input)) << c.input;
}

}  // namespace
}  // namespace orvo
