#include "platform/url/utf8.hpp"

#include <cstddef>

namespace orvo::url {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Walks `bytes` with the Encoding Standard's UTF-8 decoder, calling
// `on_valid(start, length)` for every well-formed sequence and `on_invalid()`
// for every error. Returns whether no error occurred.
template <class OnValid, class OnInvalid>
bool decode(std::string_view bytes, OnValid on_valid, OnInvalid on_invalid) {
  bool valid = true;
  std::size_t needed = 0, seen = 0, start = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      start = i;
      if (byte <= 0x7F) {
        on_valid(i, 1);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        valid = false;
        on_invalid();
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      valid = false;
      on_invalid();
      --i;  // the byte starts over as the first of a new sequence
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    if (++seen == needed) {
      on_valid(start, needed + 1);
      needed = seen = 0;
    }
  }
  if (needed != 0) {
    valid = false;
    on_invalid();
  }
  return valid;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return decode(bytes, [](std::size_t, std::size_t) {}, [] {});
    }
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  decode(
      bytes, [&](std::size_t start, std::size_t length) { out.append(bytes.substr(start, length)); },
      [&] { out.append(REPLACEMENT_CHARACTER); });
  return out;
}

}  // namespace orvo::url
