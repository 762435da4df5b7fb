#pragma once
// HTML to plain text: HTML5 parsing (gumbo), then a plain rendering wrapped at
// a line width. Block elements and <br> break lines, paragraphs are set apart
// by a blank line, list items get markers ("* ", or "1. " in ordered lists),
// quotations a "> " prefix, character references are decoded and white space
// collapsed; script, style, head and other non-content elements are dropped;
// links show their text, images their alt text, tables go cell by cell.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace orvo::html {

inline constexpr std::size_t DEFAULT_LINE_WIDTH = 80;

// The plain text of an HTML document or fragment; the failure is a description.
Expected<std::string, std::string> html_to_text(std::string_view html, std::size_t width = DEFAULT_LINE_WIDTH);

// The same rendering without the markup guard (markup_guard.hpp), for comparing
// the two in tests and benchmarks: its cost on hostile markup has no useful bound.
Expected<std::string, std::string> html_to_text_unguarded(std::string_view html,
                                                          std::size_t width = DEFAULT_LINE_WIDTH);

}  // namespace orvo::html
