#pragma once
// Text as Unicode scalar values over UTF-8: decoding, trimming by the Unicode
// White_Space property, counting and cutting by characters.
//
// A byte that does not begin a well-formed UTF-8 sequence counts as one
// character of its own, so every text has a defined length and cuts never
// split a well-formed sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::text {

struct Decoded {
  char32_t code_point = 0;  // U+FFFD for an ill-formed byte
  std::size_t length = 1;   // bytes taken, at least 1
  bool well_formed = true;
};

// The character that begins at `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t code_point);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);

// The number of characters.
std::size_t char_count(std::string_view text);
// The first `limit` characters (the whole text when it is not longer).
std::string_view first_chars(std::string_view text, std::size_t limit);

// A copy with ASCII letters A-Z lower-cased; all other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace orvo::text
