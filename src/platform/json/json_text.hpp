#pragma once
// Reading a JSON text in place, one value at a time: the text of an object's
// member, the texts of an array's elements. Nothing is built, so a caller can
// read a large reply record by record and keep only what it needs of each.
//
// The functions expect a text a reader has already taken as well formed (see
// reader.hpp); on any other text they give some sub-texts or none, but never
// read outside the text.

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvo::json {

// The text of the value at the start of `text` (after whitespace), up to its
// last byte; empty when there is no value.
std::string_view value_text(std::string_view text);

// Whether the value at the start of `text` is an object / an array.
bool is_object_text(std::string_view text);
bool is_array_text(std::string_view text);

// The text of member `key`'s value in the object at the start of `text` (the
// last one when the key is repeated, as readers keep it); none when the value
// is not an object or has no such member.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

// Calls `visit(element_text)` for each element of the array at the start of
// `text`, in order; for any other value it calls nothing. Gives the number of
// elements.
template <class Visit>
std::size_t for_each_element(std::string_view text, Visit&& visit);

// The number of elements of the array at the start of `text`; 0 for any other value.
std::size_t element_count(std::string_view text);

namespace detail {
// The position of the first byte after the JSON whitespace at `at`.
std::size_t skip_whitespace(std::string_view text, std::size_t at);
// The end of the value starting at `at` (which is not whitespace).
std::size_t value_end(std::string_view text, std::size_t at);
}  // namespace detail

template <class Visit>
std::size_t for_each_element(std::string_view text, Visit&& visit) {
  std::size_t at = detail::skip_whitespace(text, 0);
  if (at >= text.size() || text[at] != '[') return 0;
  std::size_t count = 0;
  at = detail::skip_whitespace(text, at + 1);
  if (at < text.size() && text[at] == ']') return 0;
  while (at < text.size()) {
    const std::size_t end = detail::value_end(text, at);
    if (end == at) return count;
    ++count;
    visit(text.substr(at, end - at));
    at = detail::skip_whitespace(text, end);
    if (at >= text.size() || text[at] != ',') return count;
    at = detail::skip_whitespace(text, at + 1);
  }
  return count;
}

}  // namespace orvo::json
