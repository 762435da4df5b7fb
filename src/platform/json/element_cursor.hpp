#pragma once
// The elements of an array text one at a time, for a caller that must stop
// between two elements (to wait for a call, say) where for_each_element would
// visit them all at once. It walks the text exactly as for_each_element does.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/json/json_text.hpp"

namespace orvo::json {

class ElementCursor {
 public:
  // The elements of the array at the start of `text`; none for any other value.
  explicit ElementCursor(std::string_view text = {}) : text_(text), at_(text.size()) {
    std::size_t at = detail::skip_whitespace(text, 0);
    if (at >= text.size() || text[at] != '[') return;
    at = detail::skip_whitespace(text, at + 1);
    if (at < text.size() && text[at] != ']') at_ = at;
  }

  // The next element's text; none past the last.
  std::optional<std::string_view> next() {
    if (at_ >= text_.size()) return std::nullopt;
    const std::size_t end = detail::value_end(text_, at_);
    if (end == at_) {
      at_ = text_.size();
      return std::nullopt;
    }
    const std::string_view element = text_.substr(at_, end - at_);
    const std::size_t after = detail::skip_whitespace(text_, end);
    at_ = after < text_.size() && text_[after] == ',' ? detail::skip_whitespace(text_, after + 1) : text_.size();
    return element;
  }

 private:
  std::string_view text_;
  std::size_t at_;  // where the next element starts; the text's size past the last
};

}  // namespace orvo::json
