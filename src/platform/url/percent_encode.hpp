#pragma once
// Percent-encoding and -decoding of URL components, byte by byte over UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::url {

// The percent-encode sets of the URL Standard.
enum class EncodeSet : std::uint8_t {
  C0Control,     // C0 controls and every byte above "~"
  Fragment,      // C0Control, space, '"', "<", ">", "`"
  Query,         // C0Control, space, '"', "#", "<", ">"
  SpecialQuery,  // Query and "'"
  Path,          // Query, "?", "`", "{", "}"
  Userinfo,      // Path, "/", ":", ";", "=", "@", "[" to "^", "|"
  Component,     // Userinfo, "$" to "&", "+", ","
  Form,          // Component, "!", "'" to ")", "~"
};

// Appends `bytes`, each byte in `set` written as "%" and two upper-case hex digits.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces every "%" followed by two hex digits with the byte they name.
std::string percent_decode(std::string_view text);

}  // namespace orvo::url
