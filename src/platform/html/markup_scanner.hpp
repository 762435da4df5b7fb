#pragma once
// Splits markup into the constructs that the HTML5 tokenizer sees in its data
// state: text, start and end tags with their attributes, comments and other
// markup declarations. Tags are read with the tokenizer's own states, so a
// quoted attribute value may hold ">" and an unquoted one ends at white space.
//
// The tokenizer also has states that its tree construction chooses (the text of
// script, style, textarea and the like; CDATA sections in SVG and MathML): the
// scanner finds where such text ends, and the caller decides how to treat it.

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvo::html {

// The tokenizer's white space (a carriage return becomes a line feed before tokenizing).
bool is_html_space(char c);

struct AttributeSpan {
  std::size_t begin = 0;     // the first byte of the name
  std::size_t name_end = 0;  // just past the name
  std::size_t end = 0;       // just past the value (its closing quote included), or the name
};

struct TagSpan {
  bool end_tag = false;
  std::size_t name_begin = 0;
  std::size_t name_end = 0;
  std::vector<AttributeSpan> attributes;  // in source order, repeated names included
  bool self_closing = false;              // ends in "/>"
  bool closed = false;                    // false when the markup ends inside the tag
};

enum class Construct {
  Text,         // characters, "<" that opens nothing, and "</>" (which the tokenizer drops)
  Tag,          // a start or end tag
  Comment,      // "<!--" up to the end of the comment, or a bogus comment ("<?", "<!x", "</1")
  Doctype,      // "<!DOCTYPE" up to the next ">"
  CData,        // "<![CDATA[" up to "]]>": text in foreign content, a bogus comment elsewhere
};

struct Piece {
  Construct construct = Construct::Text;
  std::size_t end = 0;  // just past the construct (the markup's size when it runs to the end)
};

// The construct that begins at `pos` (pos < markup.size()); for a tag, also its parts in `tag`.
Piece scan_markup(std::string_view markup, std::size_t pos, TagSpan& tag);

// Where the text of an element whose text the tokenizer reads as raw text or
// escapable raw text ends: the "<" of the first "</name" followed by white
// space, "/" or ">" (ASCII case ignored), or the markup's size.
std::size_t raw_text_end(std::string_view markup, std::size_t pos, std::string_view name);

}  // namespace orvo::html
