/*
 * Helpers for ordered name/value lists. The lookups return the first matching pair, so later
 * duplicates are ignored. decode_form splits the text into pairs and decodes each name and value.
 */
#include "support/name_values.hpp"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

#include "platform/url/percent_encode.hpp"

namespace orvo::test {
namespace {

// A form component: "+" is a space, then percent-decoding.
std::string decode_component(std::string_view text) {
  std::string spaced(text);
  // The plus signs are replaced before percent-decoding, so "%2B" still decodes to a literal plus.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return url::percent_decode(spaced);
}

}  // namespace

std::optional<std::string> first_value(const NameValues& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> first_value_any_case(const NameValues& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (boost::algorithm::iequals(key, name)) return value;
  }
  return std::nullopt;
}

NameValues decode_form(std::string_view text) {
  NameValues pairs;
  while (!text.empty()) {
    std::size_t end = text.find('&');
    std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Empty pieces, from "&&" or a trailing "&", add no pair.
    if (piece.empty()) continue;
    std::size_t equals = piece.find('=');
    std::string_view name = piece.substr(0, equals);
    // Only the first "=" splits a piece, and a piece with none gets an empty value. For example,
    // "a&x=1=2" gives ("a", "") and ("x", "1=2").
    std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

}  // namespace orvo::test
