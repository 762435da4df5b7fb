#include "platform/html/markup_guard.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>
#include <vector>

#include <gumbo.h>

#include "platform/html/markup_scanner.hpp"
#include "platform/html/open_elements.hpp"
#include "platform/text/text.hpp"

namespace orvo::html {
namespace {

constexpr std::string_view EMPTY_COMMENT = "<!---->";

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// The index in READ_ATTRIBUTES of an attribute name, or READ_ATTRIBUTES.size().
std::size_t read_attribute_index(std::string_view name) {
  std::size_t i = 0;
  while (i < READ_ATTRIBUTES.size() && !equals_ignoring_case(name, READ_ATTRIBUTES[i])) ++i;
  return i;
}

ElementName element_name(std::string_view name) {
  ElementName element;
  element.tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(std::min<std::size_t>(name.size(), UINT_MAX)));
  if (element.tag == GUMBO_TAG_UNKNOWN) element.unknown = text::ascii_lower(name);
  return element;
}

// Text in which the parser must find no markup, whatever state it reads it in:
// a space goes between "<" and a letter, "/", "!" or "?" after it.
void append_inert(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    if (lt + 1 >= text.size()) break;
    const char next = text[lt + 1];
    if (!text::is_ascii_alpha(next) && next != '/' && next != '!' && next != '?') continue;
    out.append(text.substr(pos, lt + 1 - pos));
    out.push_back(' ');
    pos = lt + 1;
  }
  out.append(text.substr(pos));
}

class Guard {
 public:
  explicit Guard(std::string_view in) : in_(in) { out_.reserve(in.size()); }

  std::string run() && {
    std::size_t pos = 0;
    while (pos < in_.size()) {
      if (raw_text_name_) {
        const std::size_t end = raw_text_end(in_, pos, raw_text_name_);
        append_inert(out_, in_.substr(pos, end - pos));
        pos = end;
        raw_text_name_ = nullptr;
        raw_text_end_tag_ = true;
        continue;
      }
      const Piece piece = scan_markup(in_, pos, tag_);
      const std::string_view source = in_.substr(pos, piece.end - pos);
      switch (piece.construct) {
        case Construct::Text: out_.append(source); break;
        case Construct::Tag: this->tag(source); break;
        case Construct::Comment:
          if (take_markup()) out_.append(EMPTY_COMMENT);
          break;
        case Construct::Doctype:
          if (take_markup()) out_.append(source);
          break;
        case Construct::CData:
          if (take_markup()) {
            out_.append(source.substr(0, 2));
            append_inert(out_, source.substr(2));
          }
          break;
      }
      pos = piece.end;
    }
    return std::move(out_);
  }

 private:
  // Whether one more tag, comment or declaration may be passed (and counts it).
  bool take_markup() {
    if (markup_left_ == 0) return false;
    --markup_left_;
    return true;
  }

  void tag(std::string_view source) {
    // The parser drops a tag that the markup ends in.
    if (!tag_.closed) return;
    const bool closes_raw_text = std::exchange(raw_text_end_tag_, false);
    ElementName name = element_name(in_.substr(tag_.name_begin, tag_.name_end - tag_.name_begin));
    if (tag_has(name.tag, FORMATTING)) return;
    // The end tag of raw text is always passed: the parser stays in raw text until it comes.
    if (markup_left_ == 0 && !closes_raw_text) return;
    if (tag_.end_tag) {
      open_.end_tag(name);
      // The parser reads the attributes of an end tag and then drops them.
      append_tag(source, 0, false);
      return;
    }
    const std::size_t limit = std::min(MAX_HTML_ATTRIBUTES, attributes_left_);
    if (tag_has(name.tag, ROOT)) {
      const std::size_t kept = append_tag(source, std::min(limit, root_attributes_left_), false);
      root_attributes_left_ -= kept;
      return;
    }
    if (!open_.in_foreign_content() && tag_has(name.tag, VOID)) {
      append_tag(source, limit, true);
      return;
    }
    open_.before_start(name);
    if (open_.depth() >= MAX_HTML_NESTING) return;
    // Whether or not the parser reads its text as raw text, that text reaches it without markup.
    if (tag_has(name.tag, RAW_TEXT)) raw_text_name_ = gumbo_normalized_tagname(name.tag);
    open_.push(std::move(name));
    append_tag(source, limit, true);
  }

  // Appends the tag with its first `limit` attributes and, when `keep_read`,
  // later ones that the renderer or the parser reads (while the document's
  // attributes last). Returns how many attributes it kept.
  std::size_t append_tag(std::string_view source, std::size_t limit, bool keep_read) {
    if (markup_left_ > 0) --markup_left_;
    const std::vector<AttributeSpan>& attributes = tag_.attributes;
    if (attributes.size() <= limit) {
      out_.append(source);
      attributes_left_ -= attributes.size();
      return attributes.size();
    }
    const std::size_t tag_begin = static_cast<std::size_t>(source.data() - in_.data());
    out_.append(in_.substr(tag_begin, tag_.name_end - tag_begin));
    std::array<bool, READ_ATTRIBUTES.size() + 1> seen{};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      const AttributeSpan& attribute = attributes[i];
      const std::size_t read = read_attribute_index(in_.substr(attribute.begin, attribute.name_end - attribute.begin));
      // Of repeated names the parser keeps the first, so a repeated one read beyond the limit is left out too.
      const bool keep = i < limit || (keep_read && read < READ_ATTRIBUTES.size() && !seen[read] && kept < attributes_left_);
      seen[read] = true;
      if (!keep) continue;
      out_.push_back(' ');
      out_.append(in_.substr(attribute.begin, attribute.end - attribute.begin));
      ++kept;
    }
    out_.append(tag_.self_closing ? " />" : ">");
    attributes_left_ -= kept;
    return kept;
  }

  std::string_view in_;
  std::string out_;
  TagSpan tag_;
  OpenElements open_;
  std::size_t markup_left_ = MAX_HTML_MARKUP;
  std::size_t attributes_left_ = MAX_DOCUMENT_ATTRIBUTES;
  std::size_t root_attributes_left_ = MAX_ROOT_ATTRIBUTES;
  const char* raw_text_name_ = nullptr;  // set after a start tag whose text is raw text
  bool raw_text_end_tag_ = false;        // the next construct is the end tag of that raw text
};

}  // namespace

std::string guard_markup(std::string_view markup) { return Guard(markup).run(); }

}  // namespace orvo::html
