#include <gtest/gtest.h>

#include "platform/text/text.hpp"

namespace orvo::text {
namespace {

TEST(Text, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
  // NBSP, ideographic space, line separator, NEL, tab, vertical tab.
  EXPECT_EQ("a b", trim("\u00A0\u3000\u2028\u0085\t\v a b \u2003\u202F\n"));
  // Zero-width space and BOM are not White_Space.
  EXPECT_EQ("\u200Bx\uFEFF", trim(" \u200Bx\uFEFF "));
  EXPECT_TRUE(is_blank(" \u2009\u205F\r\n"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(Text, CountsAndCutsByScalarValues) {
  const std::string mixed = "a\u00E9\u20AC\U0001F600";  // 1-, 2-, 3- and 4-byte characters
  EXPECT_EQ(4u, char_count(mixed));
  EXPECT_EQ("a\u00E9\u20AC", first_chars(mixed, 3));
  EXPECT_EQ(mixed, first_chars(mixed, 10));
  EXPECT_EQ("", first_chars(mixed, 0));
}

TEST(Text, IllFormedBytesCountAsOneCharacterEach) {
  const std::string bad = "a\xFF\xC3(\xE2\x82";  // stray byte, truncated 2-byte, truncated 3-byte
  EXPECT_EQ(6u, char_count(bad));
  EXPECT_EQ("a\xFF\xC3", first_chars(bad, 3));
  EXPECT_EQ(bad, std::string(trim(bad)));
  // Surrogates and overlong forms are ill-formed too.
  EXPECT_EQ(3u, char_count("\xED\xA0\x80"));
  EXPECT_EQ(2u, char_count("\xC0\xAF"));
}

TEST(Text, LowerCasesAsciiLettersOnly) { EXPECT_EQ("dr. \u00C9mile", ascii_lower("DR. \u00C9MILE")); }

}  // namespace
}  // namespace orvo::text
