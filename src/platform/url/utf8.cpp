/*
 * Checks and repairs UTF-8 byte strings by stepping through them with text::decode_at, which
 * reports each sequence's length and whether it is well formed.
 */
#include "platform/url/utf8.hpp"

#include <cstddef>

#include "platform/text/text.hpp"

namespace orvo::url {

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const text::Decoded d = text::decode_at(bytes, pos);
    if (!d.well_formed) return false;
    pos += d.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const text::Decoded d = text::decode_at(bytes, pos);
    if (d.well_formed) {
      out.append(bytes.substr(pos, d.length));
      pos += d.length;
    } else {
      out.append(text::REPLACEMENT_CHARACTER_UTF8);
      // Advancing by ill_formed_length makes one U+FFFD stand for that many bytes, and decoding
      // resumes right after them.
      pos += d.ill_formed_length;
    }
  }
  return out;
}

}  // namespace orvo::url
