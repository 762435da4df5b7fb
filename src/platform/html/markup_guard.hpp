#pragma once
// Prepares untrusted HTML for the HTML5 parser so that parsing stays fast and
// shallow whatever the input.
//
// The parser's tree construction is quadratic in the depth of the stack of open
// elements and worse with mis-nested formatting elements (b, i, a, font, ...),
// whose "reconstruction" re-opens every one of them again and again. For plain
// text those elements carry nothing, so their tags are removed; and the stack
// of open elements is kept within MAX_HTML_NESTING by dropping start tags that
// would open an element beyond it. The depth is tracked by a conservative model
// of the parser's stack (it never pops an element the parser would keep), so
// the parser's stack stays within a small multiple of the limit.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::html {

inline constexpr std::size_t MAX_HTML_NESTING = 256;

// The markup with formatting-element tags removed and over-deep start tags dropped;
// everything else is passed through byte for byte.
std::string guard_markup(std::string_view markup);

}  // namespace orvo::html
