// The application/x-www-form-urlencoded serializer.
#include "platform/url/percent_encode.hpp"
#include "platform/url/url.hpp"

namespace orvo::url {
namespace {

void append_form_component(std::string& out, std::string_view text) {
  std::size_t start = 0;
  // Looping while start may equal the size still encodes an empty last segment, covering an empty
  // text and a trailing space; "a b" becomes "a", "+", "b".
  while (start <= text.size()) {
    std::size_t space = text.find(' ', start);
    std::size_t end = space == std::string_view::npos ? text.size() : space;
    append_percent_encoded(out, text.substr(start, end - start), EncodeSet::Form);
    if (space == std::string_view::npos) break;
    out += '+';
    start = space + 1;
  }
}

}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Pairs are joined by '&', and '=' is written even for an empty value.
    if (i != 0) out += '&';
    append_form_component(out, pairs[i].first);
    out += '=';
    append_form_component(out, pairs[i].second);
  }
  return out;
}

}  // namespace orvo::url
