#pragma once
// Prepares untrusted HTML for the HTML5 parser so that parsing stays fast and
// shallow whatever the input.
//
// The parser's costs that grow faster than its input, and what bounds them:
// - Tree construction is quadratic in the depth of the stack of open elements:
//   start tags that would open an element beyond MAX_HTML_NESTING are dropped.
//   The depth is tracked by a conservative model of the parser's stack (it never
//   pops an element the parser would keep), so the parser's stack stays within
//   a small multiple of the limit.
// - Mis-nested formatting elements (b, i, a, font, ...) are "reconstructed" again
//   and again; for plain text they carry nothing, so their tags are removed.
// - The tokenizer compares each attribute's name with those of the tag before it
//   (quadratic in the attributes of one tag), and start tags of html and body add
//   their attributes to the one root element: a start tag keeps its first
//   MAX_HTML_ATTRIBUTES attributes (and any later alt, start, type, encoding or
//   prompt, which the renderer or the parser read), html, head and body keep
//   MAX_ROOT_ATTRIBUTES over the whole document, and end tags (whose attributes
//   the parser drops) keep none.
// - Every element, attribute, comment and text node costs the parser a few
//   hundred bytes of memory, and every tag a search of its stack: after
//   MAX_HTML_MARKUP tags, comments and declarations, later ones are dropped and
//   only their text is kept, and after MAX_DOCUMENT_ATTRIBUTES attributes, tags
//   keep none.
//
// To find tags as the parser does, the markup is read with the tokenizer's states
// (markup_scanner.hpp). Where the parser's tree construction decides the
// tokenizer's state (the text of script, style, textarea, title, xmp, iframe,
// noembed and noframes; CDATA sections), that text is passed with a space after
// every "<" that could open a tag or comment, so it holds no markup however the
// parser reads it. Comments are passed empty.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::html {

inline constexpr std::size_t MAX_HTML_NESTING = 256;
inline constexpr std::size_t MAX_HTML_ATTRIBUTES = 32;
inline constexpr std::size_t MAX_ROOT_ATTRIBUTES = 32;
inline constexpr std::size_t MAX_HTML_MARKUP = 65536;
inline constexpr std::size_t MAX_DOCUMENT_ATTRIBUTES = 65536;
// Attributes that the renderer (alt, start) or the parser (type of input,
// encoding of annotation-xml, prompt of isindex) read: kept beyond the limit.
inline constexpr std::array<std::string_view, 5> READ_ATTRIBUTES = {"alt", "start", "type", "encoding", "prompt"};

// The markup with the bounds above applied. Markup within them is passed through
// byte for byte but for formatting-element tags, the texts of comments and "<"
// before a letter, "/", "!" or "?" in raw text.
std::string guard_markup(std::string_view markup);

}  // namespace orvo::html
