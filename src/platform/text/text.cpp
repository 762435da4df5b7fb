/*
 * UTF-8 helpers that encode a code point, test for white space, and trim, count or cut text by
 * characters, stepping through the text with decode_at.
 */
#include "platform/text/text.hpp"

namespace orvo::text {

// Picks 1 to 4 bytes by range. For example, U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The listed code points, plus U+2000 through U+200A, count as white space.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// An ill-formed sequence counts as content, so it stops the leading trim and is never trimmed from
// the end.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (!d.well_formed || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  // Scan forward so that the end is found on character boundaries.
  std::size_t end = begin;
  // end stays just past the last character that is not white space, so trailing spaces never move
  // it. For example, in ' ab  ' it ends after b.
  for (std::size_t pos = begin; pos < text.size();) {
    Decoded d = decode_at(text, pos);
    pos += d.length;
    if (!d.well_formed || !is_white_space(d.code_point)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // ASCII bytes step by one without decoding. Any other lead byte steps by decode_at's length,
    // and each step counts as one character.
    pos += lead < 0x80 ? 1 : decode_at(text, pos).length;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  // Stops after limit steps or at the end, so the cut falls on a step boundary; a limit of 0 gives
  // an empty view.
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    pos += lead < 0x80 ? 1 : decode_at(text, pos).length;
  }
  return text.substr(0, pos);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace orvo::text
