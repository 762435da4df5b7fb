#pragma once
// A conservative model of the HTML5 parser's stack of open elements, kept
// from the tags alone: it pops only where the parser certainly pops at least as
// much, so its depth bounds the parser's (within a small multiple: the parser
// also opens implied elements such as tbody and tr).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gumbo.h>

namespace orvo::html {

enum TagFlag : std::uint8_t {
  FORMATTING = 1 << 0,      // kept in the parser's list of active formatting elements
  VOID = 1 << 1,            // never holds children (outside foreign content)
  ROOT = 1 << 2,            // created once by the parser; later start tags add their attributes to it
  SCOPE_BOUNDARY = 1 << 3,  // ends "button scope" (with foreign integration points and select)
  CLOSES_P = 1 << 4,        // its start tag closes an open p element in button scope
  SPECIAL = 1 << 5,         // the parser's "special" elements, which stop the search of an end tag
  FOREIGN = 1 << 6,         // opens foreign (SVG or MathML) content
  RAW_TEXT = 1 << 7,        // its text is read as raw text up to its end tag (in HTML content)
};

bool tag_has(GumboTag tag, std::uint8_t flag);

// An element name: the parser's tag, and the name itself (in ASCII lower case) for tags it does not know.
struct ElementName {
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string unknown;
  bool operator==(const ElementName&) const = default;
};

class OpenElements {
 public:
  std::size_t depth() const { return names_.size(); }
  bool in_foreign_content() const { return foreign_ > 0; }

  // Pops what the parser closes before inserting an element of this name.
  void before_start(const ElementName& name);
  void push(ElementName name);
  void end_tag(const ElementName& name);

 private:
  std::size_t open_count(GumboTag tag) const { return counts_[tag]; }
  void close_list_item(GumboTag first, GumboTag second);
  void close_p();
  void pop_to(std::size_t index);

  std::vector<ElementName> names_;
  std::array<std::size_t, GUMBO_TAG_LAST + 1> counts_{};
  std::size_t foreign_ = 0;
};

}  // namespace orvo::html
