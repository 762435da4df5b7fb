/*
 * Scans JSON texts in place without building values. skip_whitespace and value_end find a value's
 * extent by delimiters, string quotes and bracket counting. member_text and ElementCursor use that
 * extent to pick out one member's or one element's text. The extents follow only the structure of
 * the text: a malformed text gives a short, empty or end-of-text extent rather than an error. Only
 * keys containing escapes are decoded, through read_directly.
 */
#include "platform/json/json_text.hpp"

#include <cstring>
#include <string>

#include "platform/json/direct_reader.hpp"

namespace orvo::json {
namespace detail {

std::size_t skip_whitespace(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
  return at;
}

namespace {

// The position after the string whose opening quote is at `at`: its closing
// quote is the first quote after it with an even number of backslashes before it.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (++at; at < text.size();) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found) break;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > at && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    at = quote + 1;
  }
  // An unterminated string runs to the end of the text.
  return text.size();
}

}  // namespace

std::size_t value_end(std::string_view text, std::size_t at) {
  // Past the end the extent is empty, which callers test as end == at.
  if (at >= text.size()) return at;
  const char first = text[at];
  if (first == '"') return string_end(text, at);
  if (first != '{' && first != '[') {
    // A number or a literal: up to the next delimiter.
    while (at < text.size()) {
      const char c = text[at];
      // The characters are not checked to form a valid number or literal: "tru" yields three
      // characters.
      if (c == ',' || c == ']' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ':') break;
      ++at;
    }
    return at;
  }
  // Brackets of both kinds are counted together: in a well-formed text they nest.
  std::size_t depth = 0;
  // Strings are skipped whole so brackets inside them are not counted.
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = string_end(text, at);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // For "[1,{2}]" the depth goes 1, 2, 1, 0, returning the position after the final bracket.
      if (--depth == 0) return at + 1;
    }
    ++at;
  }
  return text.size();
}

}  // namespace detail

namespace {

// Whether the key text (quotes included) names `key`; escaped keys are decoded first.
bool key_is(std::string_view key_text, std::string_view key) {
  if (key_text.size() < 2) return false;
  const std::string_view raw = key_text.substr(1, key_text.size() - 2);
  if (raw.find('\\') == std::string_view::npos) return raw == key;
  auto decoded = read_directly(key_text);
  return decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == key;
}

}  // namespace

std::string_view value_text(std::string_view text) {
  const std::size_t at = detail::skip_whitespace(text, 0);
  return text.substr(at, detail::value_end(text, at) - at);
}

bool is_object_text(std::string_view text) {
  const std::size_t at = detail::skip_whitespace(text, 0);
  return at < text.size() && text[at] == '{';
}

bool is_array_text(std::string_view text) {
  const std::size_t at = detail::skip_whitespace(text, 0);
  return at < text.size() && text[at] == '[';
}

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  using detail::skip_whitespace;
  using detail::value_end;
  std::size_t at = skip_whitespace(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  // It is overwritten on each match, so the last of repeated keys wins, as in the direct reader.
  std::optional<std::string_view> found;
  at = skip_whitespace(text, at + 1);
  // The scan stops at anything other than a key, including the closing brace.
  while (at < text.size() && text[at] == '"') {
    const std::size_t key_end = value_end(text, at);
    const bool wanted = key_is(text.substr(at, key_end - at), key);
    at = skip_whitespace(text, key_end);
    if (at >= text.size() || text[at] != ':') break;
    at = skip_whitespace(text, at + 1);
    const std::size_t end = value_end(text, at);
    // An empty value extent ends the scan; a match found earlier is still returned.
    if (end == at) break;
    if (wanted) found = text.substr(at, end - at);
    at = skip_whitespace(text, end);
    if (at >= text.size() || text[at] != ',') break;
    at = skip_whitespace(text, at + 1);
  }
  return found;
}

ElementCursor::ElementCursor(std::string_view text) : text_(text) {
  at_ = detail::skip_whitespace(text_, 0);
  // Any value other than an array yields no elements.
  done_ = at_ >= text_.size() || text_[at_] != '[';
  if (!done_) at_ = detail::skip_whitespace(text_, at_ + 1);
}

std::optional<std::string_view> ElementCursor::next() {
  if (done_) return std::nullopt;
  // The first call has no comma to consume.
  if (!first_) {
    // After an element: a comma and the next one, or the end of the array.
    if (at_ >= text_.size() || text_[at_] != ',') {
      done_ = true;
      return std::nullopt;
    }
    at_ = detail::skip_whitespace(text_, at_ + 1);
  }
  first_ = false;
  const std::size_t end = detail::value_end(text_, at_);
  // A closing bracket at an element's start, as in "[ ]", ends the walk.
  if (end == at_ || text_[at_] == ']') {
    done_ = true;
    return std::nullopt;
  }
  const std::string_view element = text_.substr(at_, end - at_);
  // Leaves at_ on the comma or closing bracket, which the next call checks.
  at_ = detail::skip_whitespace(text_, end);
  return element;
}

std::size_t element_count(std::string_view text) {
  // A visitor that does nothing; the result is what for_each_element returns.
  return for_each_element(text, [](std::string_view) {});
}

}  // namespace orvo::json
