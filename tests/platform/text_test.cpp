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

TEST(Text, DecodesRfc3629SequencesAndMeasuresIllFormedOnes) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool well_formed;
    std::size_t ill_formed_length;  // the maximal subpart replaced as a whole
  };
  const Case cases[] = {
      {"A", U'A', 1, true, 0},
      {"\xC2\x80", 0x80, 2, true, 0},
      {"\xED\x9F\xBF", 0xD7FF, 3, true, 0},
      {"\xEF\xBF\xBD!", 0xFFFD, 3, true, 0},
      {"\xF0\x90\x80\x80", 0x10000, 4, true, 0},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, 0},
      {"\x80", REPLACEMENT_CHARACTER, 1, false, 1},          // lone continuation
      {"\xC1\xBF", REPLACEMENT_CHARACTER, 1, false, 1},      // overlong lead
      {"\xE0\x9F\xBF", REPLACEMENT_CHARACTER, 1, false, 1},  // overlong three bytes
      {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 1, false, 1},  // surrogate
      {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1, false, 1},  // above U+10FFFF
      {"\xF5\x80", REPLACEMENT_CHARACTER, 1, false, 1},
      {"\xE2\x82", REPLACEMENT_CHARACTER, 1, false, 2},      // cut off by the end
      {"\xE2\x82(", REPLACEMENT_CHARACTER, 1, false, 2},     // cut off by an ASCII byte
      {"\xF0\x9F\x98", REPLACEMENT_CHARACTER, 1, false, 3},
      {"\xF0\x9F\x98\xC3", REPLACEMENT_CHARACTER, 1, false, 3},
  };
  for (const Case& c : cases) {
    const Decoded d = decode_at("x" + c.bytes, 1);
    EXPECT_EQ(c.code_point, d.code_point) << c.bytes;
    EXPECT_EQ(c.length, d.length) << c.bytes;
    EXPECT_EQ(c.well_formed, d.well_formed) << c.bytes;
    EXPECT_EQ(c.ill_formed_length, d.ill_formed_length) << c.bytes;
  }
}

TEST(Text, LowerCasesAsciiLettersOnly) {
  EXPECT_EQ("dr. \u00C9mile", ascii_lower("DR. \u00C9MILE"));
  const std::pair<char, char> bytes[] = {{'A', 'a'}, {'Z', 'z'}, {'@', '@'}, {'[', '['},
                                         {'a', 'a'}, {'7', '7'}, {'\xC9', '\xC9'}, {'\xE1', '\xE1'}};
  for (const auto& [byte, lower] : bytes) EXPECT_EQ(lower, ascii_lower(byte)) << byte;
}

}  // namespace
}  // namespace orvo::text
