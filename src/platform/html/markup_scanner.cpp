/*
 * Splits markup into the pieces the HTML tokenizer would see: text, tags with the spans of their
 * name and attributes, comments, doctypes and CDATA sections. scan_markup is called again and
 * again, each time with the end of the previous piece as `pos`. It fills the caller's TagSpan only
 * for tags, resetting it each time. A construct with no end runs to the end of the input.
 * raw_text_end finds where the text of an element such as script ends.
 */
#include "platform/html/markup_scanner.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace orvo::html {
namespace {

// When the terminator was not found (npos), the construct extends to the end of the input.
std::size_t past(std::string_view markup, std::size_t found, std::size_t length) {
  return found == std::string_view::npos ? markup.size() : found + length;
}

// "<!--" at `pos`: the comment states of the tokenizer, up to the ">" that ends
// the comment ("<!-->", "<!--->", "-->" after any number of dashes, "--!>").
std::size_t comment_end(std::string_view markup, std::size_t pos) {
  // The '>' test comes before the switch and ends the comment in any state but Body and EndDash.
  // Traces: "<!-->" ends at once in Start and "<!--->" in StartDash. "<!-- x -->" goes Body,
  // EndDash, End, then ends. "--!>" ends via EndBang.
  enum State { Start, StartDash, Body, EndDash, End, EndBang };
  State state = Start;
  for (std::size_t i = pos + 4; i < markup.size(); ++i) {
    const char c = markup[i];
    if (c == '>' && state != Body && state != EndDash) return i + 1;
    switch (state) {
      case Start: state = c == '-' ? StartDash : Body; break;
      case StartDash: case EndDash: state = c == '-' ? End : Body; break;
      case Body: state = c == '-' ? EndDash : Body; break;
      case End: state = c == '!' ? EndBang : c == '-' ? End : Body; break;
      case EndBang: state = c == '-' ? EndDash : Body; break;
    }
  }
  return markup.size();
}

// The tag states of the tokenizer, from the "<" at `pos`.
std::size_t scan_tag(std::string_view markup, std::size_t pos, TagSpan& tag) {
  tag.attributes.clear();
  tag.self_closing = false;
  tag.closed = false;
  std::size_t i = pos + 1;
  // Reading markup[pos + 1] needs a character after the "<"; scan_markup calls this only when one
  // exists.
  tag.end_tag = markup[i] == '/';
  if (tag.end_tag) ++i;
  tag.name_begin = i;
  while (i < markup.size() && !is_html_space(markup[i]) && markup[i] != '/' && markup[i] != '>') ++i;
  tag.name_end = i;

  // Each attribute keeps three offsets: its start, the end of its name and its end, which is past
  // any closing quote. For `<a b=1 c>`, b ends at the space after 1, while c has both its name_end
  // and its end at the '>'.
  enum State { BeforeName, Name, AfterName, BeforeValue, DoubleQuoted, SingleQuoted, Unquoted, AfterQuoted, SelfClosing };
  State state = BeforeName;
  AttributeSpan attribute;
  const auto finish_attribute = [&](std::size_t end) {
    attribute.end = end;
    tag.attributes.push_back(attribute);
  };
  const auto start_attribute = [&](std::size_t at) {
    attribute = AttributeSpan{at, at, at};
    state = Name;
  };
  for (; i < markup.size(); ++i) {
    const char c = markup[i];
    if (c == '>' && state != DoubleQuoted && state != SingleQuoted) {
      switch (state) {
        case Name: attribute.name_end = i; finish_attribute(i); break;
        // An attribute with no "=" ends at its name, so white space before the '>' is not part of
        // it.
        case AfterName: finish_attribute(attribute.name_end); break;
        case BeforeValue: case Unquoted: finish_attribute(i); break;
        case SelfClosing: tag.self_closing = true; break;
        default: break;
      }
      tag.closed = true;
      // A tag still open at the end of the input keeps closed false and runs to the end.
      return i + 1;
    }
    switch (state) {
      case BeforeName:
        if (c == '/') {
          state = SelfClosing;
        } else if (!is_html_space(c)) {
          start_attribute(i);
        }
        break;
      case Name:
        if (is_html_space(c) || c == '/') {
          attribute.name_end = i;
          if (c == '/') {
            finish_attribute(i);
            state = SelfClosing;
          } else {
            state = AfterName;
          }
        } else if (c == '=') {
          attribute.name_end = i;
          state = BeforeValue;
        }
        break;
      case AfterName:
        if (c == '/') {
          finish_attribute(attribute.name_end);
          state = SelfClosing;
        } else if (c == '=') {
          state = BeforeValue;
        } else if (!is_html_space(c)) {
          finish_attribute(attribute.name_end);
          start_attribute(i);
        }
        break;
      case BeforeValue:
        if (c == '"') {
          state = DoubleQuoted;
        } else if (c == '\'') {
          state = SingleQuoted;
        } else if (!is_html_space(c)) {
          state = Unquoted;
        }
        break;
      case DoubleQuoted: case SingleQuoted:
        // The span includes the closing quote.
        if (c == (state == DoubleQuoted ? '"' : '\'')) {
          finish_attribute(i + 1);
          state = AfterQuoted;
        }
        break;
      case Unquoted:
        if (is_html_space(c)) {
          finish_attribute(i);
          state = BeforeName;
        }
        break;
      // Only a "/" directly followed by ">" marks the tag self-closing; "/x" starts an attribute
      // named x.
      case AfterQuoted: case SelfClosing:
        // White space and "/" act as in BeforeName; anything else starts an attribute.
        if (c == '/') {
          state = SelfClosing;
        } else if (is_html_space(c)) {
          state = BeforeName;
        } else {
          start_attribute(i);
        }
        break;
    }
  }
  return markup.size();
}

}  // namespace

// The five HTML white space characters; a vertical tab is not one of them.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

Piece scan_markup(std::string_view markup, std::size_t pos, TagSpan& tag) {
  for (std::size_t lt = pos; lt < markup.size(); lt = markup.find('<', lt + 1)) {
    if (lt == std::string_view::npos) break;
    if (markup[lt] != '<' || lt + 1 >= markup.size()) continue;
    const char next = markup[lt + 1];
    // A "<" followed by nothing, by any other character, or by "/>" stays text, and text runs up
    // to the next "<" that opens something.
    const bool opens = text::is_ascii_alpha(next) || next == '!' || next == '?' ||
                       (next == '/' && lt + 2 < markup.size() && markup[lt + 2] != '>');
    if (!opens) continue;
    if (lt > pos) return {Construct::Text, lt};
    // "</" before a letter is an end tag; anything else after "</" falls through to the bogus
    // comment below.
    if (text::is_ascii_alpha(next) || (next == '/' && text::is_ascii_alpha(markup[lt + 2])))
      return {Construct::Tag, scan_tag(markup, lt, tag)};
    if (next == '!' && markup.compare(lt + 2, 2, "--") == 0) return {Construct::Comment, comment_end(markup, lt)};
    // The doctype keyword matches in any case, while "[CDATA[" must be upper case.
    if (next == '!' && text::starts_with_ignoring_ascii_case(markup.substr(lt + 2), "doctype"))
      return {Construct::Doctype, past(markup, markup.find('>', lt + 2), 1)};
    if (next == '!' && markup.compare(lt + 2, 7, "[CDATA[") == 0)
      return {Construct::CData, past(markup, markup.find("]]>", lt + 9), 3)};
    // "<?", "<!" and "</" followed by neither a letter nor ">": a bogus comment up to the next ">".
    return {Construct::Comment, past(markup, markup.find('>', lt + 2), 1)};
  }
  return {Construct::Text, markup.size()};
}

std::size_t raw_text_end(std::string_view markup, std::size_t pos, std::string_view name) {
  // Returns the position of the "<", not the end of the end tag, so the end tag is scanned next as
  // a tag. The name must be followed by a space, "/" or ">". For script, "</scripts>" is skipped,
  // "</SCRIPT >" matches, and a "</script" at the very end of the input is not found.
  for (std::size_t lt = markup.find("</", pos); lt != std::string_view::npos; lt = markup.find("</", lt + 1)) {
    const std::size_t after = lt + 2 + name.size();
    if (after < markup.size() && text::starts_with_ignoring_ascii_case(markup.substr(lt + 2), name) &&
        (is_html_space(markup[after]) || markup[after] == '/' || markup[after] == '>'))
      return lt;
  }
  return markup.size();
}

}  // namespace orvo::html
