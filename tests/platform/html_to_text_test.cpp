#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/html/html_to_text.hpp"
#include "platform/html/markup_guard.hpp"
#include "platform/text/text.hpp"
#include "parsed_tree.hpp"

namespace orvo::html {
namespace {

std::string render(std::string_view html, std::size_t width = DEFAULT_LINE_WIDTH) {
  auto text = html_to_text(html, width);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HtmlToText, RendersBlocksListsAndQuotes) {
  struct Case {
    const char* html;
    std::string text;
  };
  const Case cases[] = {
      {"<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"<div>a</div><div>b</div>", "a\nb"},
      {"a<br>b<br><br>c", "a\nb\n\nc"},
      {"<ul><li>one</li><li>two<ol><li>a</li><li>b</li></ol></li></ul>", "* one\n* two\n  1. a\n  2. b"},
      {"<ol start=\"7\"><li>seven</li><li>eight</li></ol>", "7. seven\n8. eight"},
      {"<ol start=9223372036854775807><li>a<li>b</ol>", "9223372036854775807. a\n9223372036854775807. b"},
      {"<ol><li>a<br>b<ul><li>c</li></ul></li></ol>", "1. a\n   b\n   * c"},
      {"<ul><li>no end tags<li>here</ul>", "* no end tags\n* here"},
      {"<blockquote><p>quoted</p></blockquote><p>after</p>", "> quoted\n\nafter"},
      {"<h2>Title</h2>Body", "Title\n\nBody"},
      {"<table><tr><th>Name</th><td>Score</td></tr><tr><td>Ana</td><td>9</td></tr></table>",
       "Name\nScore\nAna\n9"},
      {"<pre>  keep   this\n    layout</pre>", "  keep   this\n    layout"},
      {"<p>x</p><hr><p>y</p>", "x\n\n" + std::string(80, '-') + "\n\ny"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, render(c.html)) << c.html;
}

TEST(HtmlToText, DecodesReferencesCollapsesSpaceAndDropsNonContent) {
  EXPECT_EQ("Fish & chips \u2014 \u00A0<ok>", render("Fish &amp; chips &#8212; &nbsp;&lt;ok&gt;"));
  EXPECT_EQ("many spaces and lines", render("  many \n\t spaces   and\r\nlines  "));
  EXPECT_EQ("visible", render("<head><title>t</title><style>p{}</style></head><script>var a = '<p>';</script>visible"));
  EXPECT_EQ("see the notes now", render("see <a href=\"https://x.example/\">the <b>notes</b></a> now"));
  EXPECT_EQ("chart: Sales by month", render("chart: <img src=\"c.png\" alt=\"Sales by month\"><img src=\"d.png\">"));
  EXPECT_EQ("foobar", render("foo<strong>bar</strong>"));
  EXPECT_EQ("", render(""));
}

TEST(HtmlToText, WrapsAtTheLineWidth) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  const std::string text = render("<p>" + words + std::string(100, 'x') + "</p><ul><li>" + words + "</li></ul>");
  for (const std::string& line : lines_of(text)) EXPECT_LE(text::char_count(line), 80u) << line;
  EXPECT_NE(std::string::npos, text.find("word0 word1 word2"));
  EXPECT_NE(std::string::npos, text.find(std::string(80, 'x') + "\n" + std::string(20, 'x')));
  // Continuation lines of a list item are indented under its text.
  EXPECT_NE(std::string::npos, text.find("\n  word"));
  const std::string narrow = render("<p>\u00E9\u00E9\u00E9 \u00E9\u00E9\u00E9</p>", 5);
  EXPECT_EQ("\u00E9\u00E9\u00E9\n\u00E9\u00E9\u00E9", narrow);
}

TEST(HtmlToText, CutsDeepPrefixesAtHalfTheWidth) {
  std::string quotes;
  for (int i = 0; i < 30; ++i) quotes += "<blockquote>";
  EXPECT_EQ("> > > > > x\n> > > > > y", render(quotes + "x<br>y", 20));
  EXPECT_EQ("> > > > > 1. x\n> > > > >    y", render(quotes.substr(0, 5 * 12) + "<ol><li>x<br>y", 30));
}

TEST(HtmlToText, MisnestedFormattingKeepsTextInOrder) {
  EXPECT_EQ("1\n\n23", render("<b>1<p>2</b>3</p>"));
  EXPECT_EQ("ab c", render("<i>a<b>b</i> c</b>"));
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MarkupGuard, KeepsTheParsedTreeShallowWhateverTheNesting) {
  const std::string inputs[] = {
      repeated("<div>", 5000),
      repeated("<span><div></span>", 3000),
      repeated("<svg><source>", 3000),
      repeated("<div><table><tr><td>", 2000),
      repeated("<select><iframe></select><div>", 2000),
      repeated("<dl><dd>", 3000),
      repeated("<x-custom>", 5000),
      repeated("<p><b id=1>", 2000) + repeated("</p><div>x</div>", 2000),
  };
  for (const std::string& input : inputs) {
    EXPECT_LE(parse_tree(guard_markup(input)).depth, 3 * MAX_HTML_NESTING + 8) << input.substr(0, 40);
    EXPECT_TRUE(html_to_text(input).has_value());
  }
}

TEST(MarkupGuard, PassesOrdinaryMarkupThroughAndRemovesFormattingTags) {
  const std::string plain = "<div class=\"a\"><p>Text &amp; <span>more</span></p><ul><li>x</li></ul></div><br/>";
  EXPECT_EQ(plain, guard_markup(plain));
  EXPECT_EQ("<p>bold link</p>", guard_markup("<p><B class='x>y'>bold</b> <a href=\"/a?b>c\">link</A></p>"));
  EXPECT_EQ("a < b, c <3", guard_markup("a < b, c <3"));
}

}  // namespace
}  // namespace orvo::html
