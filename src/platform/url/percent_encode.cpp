/*
 * Percent-encodes and decodes bytes using compile-time tables, one 256-entry table for each
 * EncodeSet, indexed by the enum's value. make_tables builds every set from the same base: every
 * byte below 0x20 or above 0x7E, plus that set's listed printable characters.
 * append_percent_encoded copies runs of unencoded bytes in bulk and writes each member byte as
 * "%XX". percent_decode works independently of the tables.
 */
#include "platform/url/percent_encode.hpp"

#include <array>
#include <cstddef>

#include "platform/text/text.hpp"

namespace orvo::url {
namespace {

// Must equal the number of EncodeSet enumerators, since table indices are cast to EncodeSet.
constexpr std::size_t SET_COUNT = 8;
using SetTable = std::array<std::array<bool, 256>, SET_COUNT>;

constexpr std::string_view set_members(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return "";
    case EncodeSet::Fragment: return " \"<>`";
    case EncodeSet::Query: return " \"#<>";
    case EncodeSet::SpecialQuery: return " \"#<>'";
    case EncodeSet::Path: return " \"#<>?`{}";
    case EncodeSet::Userinfo: return " \"#<>?`{}/:;=@[\\]^|";
    case EncodeSet::Component: return " \"#<>?`{}/:;=@[\\]^|$%&+,";
    case EncodeSet::Form: return " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~";
  }
  return "";
}

constexpr SetTable make_tables() {
  SetTable tables{};
  for (std::size_t s = 0; s < SET_COUNT; ++s) {
    std::string_view members = set_members(static_cast<EncodeSet>(s));
    for (std::size_t byte = 0; byte < 256; ++byte) {
      // Every set already holds the bytes outside 0x20 to 0x7E, so the member lists add only
      // printable ASCII.
      bool member = byte < 0x20 || byte > 0x7E;
      for (char m : members) member = member || static_cast<unsigned char>(m) == byte;
      tables[s][byte] = member;
    }
  }
  return tables;
}

constexpr SetTable TABLES = make_tables();
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

}  // namespace

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  const auto& table = TABLES[static_cast<std::size_t>(set)];
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (!table[byte]) continue;
    // For "a b" with Fragment, "a" is copied, then "%20" is written, and plain_start moves to the
    // "b".
    out.append(bytes.data() + plain_start, i - plain_start);
    const char encoded[3] = {'%', HEX_UPPER[byte >> 4], HEX_UPPER[byte & 0xF]};
    out.append(encoded, 3);
    plain_start = i + 1;
  }
  out.append(bytes.data() + plain_start, bytes.size() - plain_start);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" counts only when both following bytes have a non-negative hex_digit_value. "%zz" and a
    // trailing "%4" are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && text::hex_digit_value(text[i + 1]) >= 0 && text::hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hex_digit_value(text[i + 1]) * 16 + text::hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace orvo::url
