#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gumbo.h>

#include "platform/html/html_to_text.hpp"
#include "platform/html/markup_scanner.hpp"
#include "platform/text/text.hpp"

namespace orvo::html {
namespace {

// The first element whose start tag begins at the start of `markup`, as the parser built it.
const GumboElement* element_at_start(const GumboNode* node, const char* start) {
  if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
  const GumboElement& element = node->v.element;
  if (element.original_tag.data == start) return &element;
  for (unsigned i = 0; i < element.children.length; ++i)
    if (const GumboElement* found = element_at_start(static_cast<const GumboNode*>(element.children.data[i]), start))
      return found;
  return nullptr;
}

TEST(MarkupScanner, ReadsTagsAndAttributesAsTheParserDoes) {
  const std::string tags[] = {
      "<p a=1 b='2' c=\"3>\" d e=f/g h/i j = \"k\"l=m =n \"o'p>",
      "<div title=\"a>b\" class=x>",
      "<img src=a.png alt=\"x > y\"/>",
      "<p a=\"x\"b=\"y\">",
      "<p a= >",
      "<p/a/b/c>",
      "<DIV CLASS=A Id='B'>",
      "<p a=b/>",
      "<p a='\">'  b>",
      "<p\ta\nb\fc\rd>",
      "<p a=<b c>",
      "<p a\"b='c'>",
      "<span a=&amp;b c=d&e>",
      "<p a=1 A=2 a=3 b>",
      "<p>",
  };
  for (const std::string& source : tags) {
    const std::string markup = source + "tail";
    TagSpan tag;
    const Piece piece = scan_markup(markup, 0, tag);
    ASSERT_EQ(Construct::Tag, piece.construct) << source;
    EXPECT_TRUE(tag.closed);
    EXPECT_EQ(source.size(), piece.end) << source;

    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
    const GumboElement* element = element_at_start(output->root, markup.data());
    ASSERT_NE(nullptr, element) << source;
    EXPECT_EQ(element->original_tag.length, piece.end) << source;
    // The parser keeps the first of repeated names, in lower case.
    std::vector<std::string> names;
    for (const AttributeSpan& attribute : tag.attributes) {
      std::string name = text::ascii_lower(markup.substr(attribute.begin, attribute.name_end - attribute.begin));
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::vector<std::string> parsed;
    for (unsigned i = 0; i < element->attributes.length; ++i)
      parsed.emplace_back(static_cast<const GumboAttribute*>(element->attributes.data[i])->name);
    EXPECT_EQ(parsed, names) << source;
    gumbo_destroy_output(&options, output);
  }
}

TEST(MarkupScanner, EndsCommentsAndDeclarationsWhereTheParserDoes) {
  struct Case {
    std::string markup;
    Construct construct;
  };
  const Case cases[] = {
      {"<!-->", Construct::Comment},          {"<!--->", Construct::Comment},
      {"<!---->", Construct::Comment},        {"<!-- a -->", Construct::Comment},
      {"<!--!>x-->", Construct::Comment},     {"<!---!>x-->", Construct::Comment},
      {"<!-- a --!>", Construct::Comment},    {"<!-- a -- b -->", Construct::Comment},
      {"<!-- a --->", Construct::Comment},    {"<!-- a --!-- b -->", Construct::Comment},
      {"<!-- <p title=\"-->", Construct::Comment},
      {"<?xml version=\"1.0\"?>", Construct::Comment},
      {"<!x>", Construct::Comment},           {"<![if !supportLists]>", Construct::Comment},
      {"</ x>", Construct::Comment},          {"</1 a=\">", Construct::Comment},
      {"<!DOCTYPE html>", Construct::Doctype}, {"<!doctype html PUBLIC \"a>", Construct::Doctype},
  };
  for (const Case& c : cases) {
    const std::string markup = c.markup + "b\">tail";
    TagSpan tag;
    const Piece piece = scan_markup(markup, 0, tag);
    EXPECT_EQ(c.construct, piece.construct) << c.markup;
    EXPECT_EQ(c.markup.size(), piece.end) << c.markup;
    // What the parser shows as text is exactly what follows the construct.
    EXPECT_EQ(markup.substr(piece.end), html_to_text_unguarded(markup).value()) << c.markup;
  }
  TagSpan tag;
  EXPECT_EQ(11u, scan_markup("<!-- open x", 0, tag).end);
  EXPECT_EQ(15u, scan_markup("<![CDATA[a>b]]>c", 0, tag).end);
}

TEST(MarkupScanner, ReadsTextUpToTheNextConstruct) {
  const std::string text = "a < b, c <3 and </> d </";
  TagSpan tag;
  const Piece piece = scan_markup(text, 0, tag);
  EXPECT_EQ(Construct::Text, piece.construct);
  EXPECT_EQ(text.size(), piece.end);
  EXPECT_EQ(2u, scan_markup("x <p>", 0, tag).end);
  EXPECT_EQ(2u, scan_markup("x <!---->", 0, tag).end);
  const Piece unclosed = scan_markup("<p a=\"b>", 0, tag);
  EXPECT_EQ(Construct::Tag, unclosed.construct);
  EXPECT_FALSE(tag.closed);
  EXPECT_EQ(8u, unclosed.end);
}

TEST(MarkupScanner, EndsRawTextAtItsOwnEndTag) {
  EXPECT_EQ(14u, raw_text_end("a</stylex></p></style >b", 0, "style"));
  EXPECT_EQ(1u, raw_text_end("a</STYLE/>", 0, "style"));
  EXPECT_EQ(8u, raw_text_end("a</title", 0, "title"));
  EXPECT_EQ(1u, raw_text_end("a</script\n>", 0, "script"));
  EXPECT_EQ(7u, raw_text_end("</xmp>a", 1, "xmp"));
}

}  // namespace
}  // namespace orvo::html
