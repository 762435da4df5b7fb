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

// The elements of the array at the start of a text, one at a time, for loops
// that pause between elements (see async::next_turn); none for any other value.
class ElementCursor {
 public:
  explicit ElementCursor(std::string_view text = {});
  // The next element's text; none after the last.
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool first_ = true;
  bool done_ = false;
};

template <class Visit>
std::size_t for_each_element(std::string_view text, Visit&& visit) {
  ElementCursor cursor(text);
  std::size_t count = 0;
  while (auto element = cursor.next()) {
    ++count;
    visit(*element);
  }
  return count;
}

}  // namespace orvo::json
