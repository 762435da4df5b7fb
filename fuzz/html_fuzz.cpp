// Arbitrary bytes as HTML through the plain-text renderer: it never crashes,
// always renders, and no line is wider than the line width asked for; and the
// guarded markup gives the parser no element with more attributes than the
// markup guard lets through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "platform/html/html_to_text.hpp"
#include "platform/html/markup_guard.hpp"
#include "platform/invariant.hpp"
#include "platform/text/text.hpp"

namespace {

// The attributes of one element: the guard's limit, and the few read beyond it.
constexpr std::size_t MOST_ATTRIBUTES = orvo::html::MAX_HTML_ATTRIBUTES + orvo::html::READ_ATTRIBUTES.size();

void check_attributes(std::string_view html) {
  const std::string markup = orvo::html::guard_markup(html);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
  std::vector<const GumboNode*> pending{output->root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    orvo::ensure(element.attributes.length <= MOST_ATTRIBUTES, "element attributes within the guard's limit");
    for (unsigned i = 0; i < element.children.length; ++i)
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
  }
  gumbo_destroy_output(&options, output);
}

}  // namespace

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
  check_attributes(html);
  return 0;
}
