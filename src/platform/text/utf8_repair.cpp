/*
 * Copies the text, keeping each well-formed UTF-8 sequence and writing U+FFFD for every byte
 * decode_at rejects, so "\xE2\x82" gives two.
 */
#include "platform/text/utf8_repair.hpp"

#include "platform/text/text.hpp"

namespace orvo::text {

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (d.well_formed) {
      out.append(text.substr(pos, d.length));
    } else {
      out.append(REPLACEMENT_CHARACTER_UTF8);
    }
    pos += d.length;
  }
  return out;
}

}  // namespace orvo::text
