#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parsed_tree.hpp"
#include "platform/html/html_to_text.hpp"
#include "platform/html/markup_guard.hpp"

namespace orvo::html {
namespace {

// " a0 a1 ..." with `count` distinct attribute names, each written as `prefix` N `suffix`.
std::string attributes(int count, const std::string& suffix = "", const std::string& prefix = " a") {
  std::string out;
  for (int i = 0; i < count; ++i) out += prefix + std::to_string(i) + suffix;
  return out;
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each input holds a tag with many attributes where the parser reads it as a
// tag: in plain markup, and behind constructs that a reader unlike the
// parser's tokenizer would take for something else.
TEST(MarkupGuard, BoundsTheAttributesOfEveryTagTheParserReads) {
  const std::string many = attributes(1000);
  const std::string inputs[] = {
      "<p" + many + ">x",
      "<p" + attributes(1000, "=\">\"") + ">x",
      "<p" + attributes(1000, "='a b'") + "/>x",
      "<style><p title=\"</style><p" + many + ">\">x",
      "<script><!--<script></script><p title=\"</script><p" + many + ">\">x",
      "<textarea><p title=\"</textarea><p" + many + ">\">x",
      "<title><p title=\"</title ><p" + many + ">\">x",
      "<!-- <p title=\" --><p" + many + ">\">x",
      "<!--!><p title=\"--><p" + many + ">\">x",
      "<!-- --!><p" + many + ">x",
      "<?php echo \"<p title='?><p" + many + ">'\" ?>x",
      "<!DOCTYPE x \"<p title='><p" + many + ">'\">x",
      "<svg><![CDATA[ > <p title=\"]]><p" + many + ">\">x",
      "<p><![CDATA[ <p title=\"]]> \"><p" + many + ">x",
      "<math><mi><p" + many + ">x",
      "<table><tr><td" + many + ">x",
      "<html" + many + ">x",
      "<html a><body" + many + ">x",
      attributes(100, ">", "<html a") + "x",
      "x" + attributes(100, ">", "<body b") + "y",
  };
  for (const std::string& input : inputs) {
    const ParsedTree unguarded = parse_tree(input);
    EXPECT_GT(unguarded.most_attributes, MAX_HTML_ATTRIBUTES) << input.substr(0, 60);
    const ParsedTree guarded = parse_tree(guard_markup(input));
    EXPECT_LE(guarded.most_attributes, MAX_HTML_ATTRIBUTES) << input.substr(0, 60);
    EXPECT_LE(guarded.root_attributes, MAX_ROOT_ATTRIBUTES) << input.substr(0, 60);
  }
}

TEST(MarkupGuard, DropsWhatTheParserWouldReadAndThrowAway) {
  struct Case {
    std::string input;
    std::string guarded;
  };
  const Case cases[] = {
      {"<p>x</p" + attributes(40) + ">", "<p>x</p>"},
      {"<p>x</p a b/>", "<p>x</p />"},
      {"x<p" + attributes(40), "x"},
      {"<p a=1>x<!-- note <b>bold</b> -->y<?pi?>", "<p a=1>x<!---->y<!---->"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.guarded, guard_markup(c.input)) << c.input.substr(0, 40);
}

TEST(MarkupGuard, KeepsTheAttributesTheRendererReadsBeyondTheLimit) {
  struct Case {
    std::string name;        // the tag name
    std::string attributes;  // the attribute that matters, and the rest of the markup
    std::string shows;       // a text that the attribute puts into the rendering
  };
  const Case cases[] = {
      {"img", " alt=\"Sales chart\" ALT=no>", "Sales chart"},
      {"ol", " start=7><li>seven<li>eight</ol>", "7. seven\n8. eight"},
      {"isindex", " prompt=\"Find it:\">", "Find it:"},
  };
  for (const Case& c : cases) {
    const std::string plain = "<" + c.name + c.attributes;
    const std::string crowded = "<" + c.name + attributes(100) + c.attributes;
    const std::string text = html_to_text_unguarded(plain).value();
    EXPECT_NE(std::string::npos, text.find(c.shows)) << text;
    EXPECT_EQ(text, html_to_text(crowded).value()) << plain;
  }
}

TEST(MarkupGuard, BoundsTheMarkupAndAttributesOfADocumentAndKeepsItsText) {
  const std::size_t paragraphs = MAX_HTML_MARKUP + 1000;
  const std::string many_tags = repeated("<p>x", paragraphs) + "<p>the end";
  const ParsedTree tags = parse_tree(guard_markup(many_tags));
  EXPECT_LE(tags.nodes, 2 * MAX_HTML_MARKUP + 8);
  const std::string text = html_to_text(many_tags).value();
  EXPECT_EQ(paragraphs, static_cast<std::size_t>(std::count(text.begin(), text.end(), 'x')));
  EXPECT_EQ("the end", text.substr(text.size() - 7));

  const std::string tag = "<p" + attributes(static_cast<int>(MAX_HTML_ATTRIBUTES)) + ">y";
  const std::size_t count = MAX_DOCUMENT_ATTRIBUTES / MAX_HTML_ATTRIBUTES + 100;
  const std::string many_attributes = repeated(tag, count);
  EXPECT_LE(parse_tree(guard_markup(many_attributes)).attributes, MAX_DOCUMENT_ATTRIBUTES);
  const std::string attributed = html_to_text(many_attributes).value();
  EXPECT_EQ(count, static_cast<std::size_t>(std::count(attributed.begin(), attributed.end(), 'y')));
}

// Texts of the sample Moodle replies that hold markup.
void collect_markup(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('<') != std::string::npos && text.find('>') != std::string::npos) out.push_back(text);
  } else if (value.is_structured()) {
    for (const nlohmann::json& item : value) collect_markup(item, out);
  }
}

TEST(MarkupGuard, RendersOrdinaryMarkupAsTheUnguardedParser) {
  std::vector<std::string> inputs = {
      "<p dir=\"ltr\" style=\"text-align: left;\">Dear class,<br>the <a href=\"https://lms.quorin.example/mod/page/"
      "view.php?id=12\" title=\"Notes > Week 3\">reading notes</a> are up.<br></p><p>&nbsp;</p>",
      "<div class=\"no-overflow\"><table class=\"generaltable\" style=\"width:100%\"><thead><tr><th scope=col>Task"
      "</th><th>Points</th></tr></thead><tbody><tr><td>Lab 1</td><td>10</td></tr><tr><td colspan=2>Total: 10"
      "</td></tr></tbody></table></div>",
      "<ol start=\"3\"><li>Read <em>chapter 3</em></li><li>Answer:<ul><li>Q1</li><li>Q2<br/>(optional)</li></ul>"
      "</li></ol><dl><dt>Due</dt><dd>Friday</dd></dl>",
      "<p><img src=\"https://lms.quorin.example/pluginfile.php/1/a.png\" alt=\"Diagram of a cell\" width=\"300\" "
      "height=\"200\" class=\"img-fluid atto_image_button_text-bottom\"></p>",
      "<!--[if gte mso 9]><xml><w:WordDocument><w:View>Normal</w:View></w:WordDocument></xml><![endif]--><style>"
      "<!-- /* Style Definitions */ p.MsoNormal {margin:0cm; font-family:\"Calibri\"} --></style><p "
      "class=MsoNormal>Pasted from Word<o:p></o:p></p><![if !supportLists]><span>1.</span><![endif]>",
      "<script>if (a < b && c > d) { document.write('<p>hidden</p>'); }</script><p>shown</p><noscript>"
      "<p>no script</p></noscript>",
      "<!DOCTYPE html><html lang=\"en\"><head><title>Week 3 <b>notes</b></title><meta charset=utf-8></head>"
      "<body class=\"x\"><h2>Week 3</h2><p>Body &amp; soul &lt;ok&gt; &#x41;&#66; &notit;</p></body></html>",
      "<p>Equation: <span class=\"nolink\">\\(a<b\\)</span> and 3 < 4 > 2, <3, a<-b, x</>y</p>",
      "<pre><code>for (i = 0; i < n; i++)\n  sum += a[i];\n</code></pre><p>after</p>",
      "<textarea name=x><p>not markup</p></textarea><p>x</p><iframe src=\"https://video.example/\" "
      "width=560></iframe><p>y</p>",
      "<svg width=\"100\" height=\"20\"><title>Progress</title><style>.bar{fill:red}</style><rect width=\"50\" "
      "height=\"20\"/><text x=\"2\" y=\"15\">50%</text></svg><p>After <math><mi>x</mi><mo>=</mo><mn>2</mn>"
      "</math> end</p>",
      "<table><tr><td>a</td></tr> x <input type=hidden name=h><input type=text> y</table><frameset><frame>",
      "<p>Text with NUL \x01 and \xE9t\xE9 bytes and <span lang=\"es\" class=\"multilang\">espa\xC3\xB1ol</span></p>",
      "<P CLASS=A>Upper case <BR> tags <DIV/>and self-closing <br/> and <p/a/b>odd</p> <p =x>y</p> <p a=b/>z",
      "<blockquote><p>Quoted <q>inline</q></p><blockquote>nested</blockquote></blockquote><hr><address>Me"
      "</address>",
      "<p>unclosed <span title=\"x",
      "x<!-- unclosed comment <p>y</p>",
      "<div" + attributes(static_cast<int>(MAX_HTML_ATTRIBUTES), "=\"v>\"") + ">exactly the limit</div>",
  };
  for (const std::filesystem::directory_entry& file :
       std::filesystem::directory_iterator(std::filesystem::path(ORVO_FIXTURES_DIR) / "moodle-replies")) {
    if (file.path().extension() != ".json") continue;
    std::ifstream in(file.path());
    collect_markup(nlohmann::json::parse(in), inputs);
  }
  for (const std::string& input : inputs) {
    for (std::size_t width : {DEFAULT_LINE_WIDTH, std::size_t{24}})
      EXPECT_EQ(html_to_text_unguarded(input, width).value(), html_to_text(input, width).value()) << input;
  }
}

}  // namespace
}  // namespace orvo::html
