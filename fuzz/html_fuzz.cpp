// Arbitrary bytes as HTML through the plain-text renderer: it never crashes,
// always renders, and no line is wider than the line width asked for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/html/html_to_text.hpp"
#include "platform/invariant.hpp"
#include "platform/text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the line width (1 to 128); the rest is the markup.
  const std::size_t width = data[0] % 128 + 1;
  const std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);
  auto text = orvo::html::html_to_text(html, width);
  orvo::ensure(text.has_value(), "html_to_text rendered the input");
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    orvo::ensure(orvo::text::char_count(line) <= width, "line within the width");
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
