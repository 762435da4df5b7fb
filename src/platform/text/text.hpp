#pragma once
// Text as Unicode scalar values over UTF-8: decoding, trimming by the Unicode
// White_Space property, counting and cutting by characters.
//
// A byte that does not begin a well-formed UTF-8 sequence counts as one
// character of its own, so every text has a defined length and cuts never
// split a well-formed sequence.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
inline constexpr std::string_view REPLACEMENT_CHARACTER_UTF8 = "\xEF\xBF\xBD";

struct Decoded {
  char32_t code_point = 0;  // U+FFFD for an ill-formed byte
  std::size_t length = 1;   // bytes taken, at least 1 (one for an ill-formed byte)
  bool well_formed = true;
  // For an ill-formed byte: how many bytes from it form the maximal subpart of
  // a sequence (1 to 3), which the Encoding Standard's decoder replaces with
  // one U+FFFD as a whole.
  std::size_t ill_formed_length = 0;
};

// The character that begins at `pos` (pos < text.size()). Well-formed means
// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
inline Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true, 0};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {REPLACEMENT_CHARACTER, 1, false, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size() || byte(i) < low || byte(i) > high) return {REPLACEMENT_CHARACTER, 1, false, i};
    value = (value << 6) | (byte(i) & 0x3F);
    low = 0x80, high = 0xBF;
  }
  return {value, length, true, 0};
}

// UTF-16 surrogates, as JSON's \uXXXX escapes write characters above U+FFFF.
inline constexpr bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline constexpr bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The character of a high and a low surrogate.
inline constexpr char32_t combine_surrogates(std::uint32_t high, std::uint32_t low) {
  return static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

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

// ASCII classes; bytes of 0x80 and above and code points beyond ASCII are in neither.
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII letters A-Z lower-cased; all other bytes unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Whether `text` begins with `prefix`, ASCII letters compared without case.
constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

// Whether the two texts are equal, ASCII letters compared without case.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ignoring_ascii_case(a, b);
}

}  // namespace orvo::text
