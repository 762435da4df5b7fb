#include "platform/html/markup_guard.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gumbo.h>

namespace orvo::html {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

enum Flag : std::uint8_t {
  FORMATTING = 1 << 0,      // kept in the parser's list of active formatting elements
  VOID = 1 << 1,            // never holds children (outside foreign content)
  ROOT = 1 << 2,            // created once by the parser, never pushed again
  SCOPE_BOUNDARY = 1 << 3,  // ends "button scope" (with foreign integration points and select)
  CLOSES_P = 1 << 4,        // its start tag closes an open p element in button scope
  SPECIAL = 1 << 5,         // the parser's "special" elements, which stop the search of an end tag
  FOREIGN = 1 << 6,         // opens foreign (SVG or MathML) content
};

using Flags = std::array<std::uint8_t, GUMBO_TAG_LAST + 1>;

Flags build_flags() {
  Flags flags{};
  const auto set = [&](std::uint8_t flag, std::initializer_list<GumboTag> tags) {
    for (GumboTag tag : tags) flags[tag] |= flag;
  };
  set(FORMATTING, {GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT,
                   GUMBO_TAG_I, GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,
                   GUMBO_TAG_TT, GUMBO_TAG_U});
  set(VOID, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BR, GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_HR,
             GUMBO_TAG_IMG, GUMBO_TAG_INPUT, GUMBO_TAG_LINK, GUMBO_TAG_META, GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE,
             GUMBO_TAG_TRACK, GUMBO_TAG_WBR});
  set(ROOT, {GUMBO_TAG_HTML, GUMBO_TAG_HEAD, GUMBO_TAG_BODY});
  set(SCOPE_BOUNDARY, {GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
                       GUMBO_TAG_TH, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_BUTTON,
                       GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT,
                       GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE,
                       GUMBO_TAG_SELECT});
  set(CLOSES_P, {GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
                 GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_FIELDSET,
                 GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP,
                 GUMBO_TAG_MAIN, GUMBO_TAG_MENU, GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_SECTION,
                 GUMBO_TAG_SUMMARY, GUMBO_TAG_UL, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4,
                 GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_PRE, GUMBO_TAG_LISTING, GUMBO_TAG_FORM,
                 GUMBO_TAG_PLAINTEXT, GUMBO_TAG_HR, GUMBO_TAG_XMP, GUMBO_TAG_LI, GUMBO_TAG_DD, GUMBO_TAG_DT});
  set(SPECIAL,
      {GUMBO_TAG_ADDRESS,  GUMBO_TAG_APPLET,   GUMBO_TAG_AREA,     GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,
       GUMBO_TAG_BASE,     GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
       GUMBO_TAG_BR,       GUMBO_TAG_BUTTON,   GUMBO_TAG_CAPTION,  GUMBO_TAG_CENTER,     GUMBO_TAG_COL,
       GUMBO_TAG_COLGROUP, GUMBO_TAG_DD,       GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
       GUMBO_TAG_DL,       GUMBO_TAG_DT,       GUMBO_TAG_EMBED,    GUMBO_TAG_FIELDSET,   GUMBO_TAG_FIGCAPTION,
       GUMBO_TAG_FIGURE,   GUMBO_TAG_FOOTER,   GUMBO_TAG_FORM,     GUMBO_TAG_FRAME,      GUMBO_TAG_FRAMESET,
       GUMBO_TAG_H1,       GUMBO_TAG_H2,       GUMBO_TAG_H3,       GUMBO_TAG_H4,         GUMBO_TAG_H5,
       GUMBO_TAG_H6,       GUMBO_TAG_HEAD,     GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,     GUMBO_TAG_HR,
       GUMBO_TAG_HTML,     GUMBO_TAG_IFRAME,   GUMBO_TAG_IMG,      GUMBO_TAG_INPUT,      GUMBO_TAG_KEYGEN,
       GUMBO_TAG_LI,       GUMBO_TAG_LINK,     GUMBO_TAG_LISTING,  GUMBO_TAG_MAIN,       GUMBO_TAG_MARQUEE,
       GUMBO_TAG_MENU,     GUMBO_TAG_META,     GUMBO_TAG_NAV,      GUMBO_TAG_NOEMBED,    GUMBO_TAG_NOFRAMES,
       GUMBO_TAG_NOSCRIPT, GUMBO_TAG_OBJECT,   GUMBO_TAG_OL,       GUMBO_TAG_P,          GUMBO_TAG_PARAM,
       GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,     GUMBO_TAG_SCRIPT,   GUMBO_TAG_SECTION,    GUMBO_TAG_SELECT,
       GUMBO_TAG_SOURCE,   GUMBO_TAG_STYLE,    GUMBO_TAG_SUMMARY,  GUMBO_TAG_TABLE,      GUMBO_TAG_TBODY,
       GUMBO_TAG_TD,       GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT,      GUMBO_TAG_TH,
       GUMBO_TAG_THEAD,    GUMBO_TAG_TITLE,    GUMBO_TAG_TR,       GUMBO_TAG_TRACK,      GUMBO_TAG_UL,
       GUMBO_TAG_WBR,      GUMBO_TAG_XMP,      GUMBO_TAG_MI,       GUMBO_TAG_MO,         GUMBO_TAG_MN,
       GUMBO_TAG_MS,       GUMBO_TAG_MTEXT,    GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT,
       GUMBO_TAG_DESC});
  set(FOREIGN, {GUMBO_TAG_SVG, GUMBO_TAG_MATH});
  return flags;
}

const Flags& flag_table() {
  static const Flags table = build_flags();
  return table;
}

bool has(GumboTag tag, std::uint8_t flag) { return (flag_table()[tag] & flag) != 0; }

// An element name: the parser's tag, and the name itself for tags it does not know.
struct Name {
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string unknown;
  bool operator==(const Name&) const = default;
};

// A conservative model of the parser's stack of open elements: it pops only
// where the parser certainly pops at least as much.
class OpenElements {
 public:
  std::size_t depth() const { return names_.size(); }
  bool in_foreign_content() const { return foreign_ > 0; }

  // Pops what the parser closes before inserting an element of this name.
  void before_start(const Name& name) {
    if (name.tag == GUMBO_TAG_LI) close_list_item(GUMBO_TAG_LI, GUMBO_TAG_LI);
    if (name.tag == GUMBO_TAG_DD || name.tag == GUMBO_TAG_DT) close_list_item(GUMBO_TAG_DD, GUMBO_TAG_DT);
    if (has(name.tag, CLOSES_P) && open_count(GUMBO_TAG_P) > 0) close_p();
    if ((name.tag == GUMBO_TAG_OPTION || name.tag == GUMBO_TAG_OPTGROUP) && !names_.empty() &&
        names_.back().tag == GUMBO_TAG_OPTION)
      pop_to(depth() - 1);
  }

  void push(Name name) {
    if (has(name.tag, FOREIGN)) ++foreign_;
    ++counts_[name.tag];
    names_.push_back(std::move(name));
  }

  void end_tag(const Name& name) {
    if (open_count(name.tag) == 0) return;
    const bool special = has(name.tag, SPECIAL);
    for (std::size_t i = names_.size(); i-- > 0;) {
      const GumboTag open = names_[i].tag;
      if (names_[i] == name) {
        pop_to(i);
        return;
      }
      // A special end tag closes what lies above it up to a scope boundary
      // (list items: also a list); any other end tag stops at a special element.
      if (special) {
        if (has(open, SCOPE_BOUNDARY)) return;
        if (name.tag == GUMBO_TAG_LI && (open == GUMBO_TAG_OL || open == GUMBO_TAG_UL)) return;
      } else if (has(open, SPECIAL)) {
        return;
      }
    }
  }

 private:
  std::size_t open_count(GumboTag tag) const { return counts_[tag]; }

  void close_list_item(GumboTag first, GumboTag second) {
    if (open_count(first) == 0 && open_count(second) == 0) return;
    for (std::size_t i = names_.size(); i-- > 0;) {
      const GumboTag open = names_[i].tag;
      if (open == first || open == second) {
        pop_to(i);
        return;
      }
      if (has(open, SPECIAL) && open != GUMBO_TAG_ADDRESS && open != GUMBO_TAG_DIV && open != GUMBO_TAG_P) return;
    }
  }

  void close_p() {
    for (std::size_t i = names_.size(); i-- > 0;) {
      if (names_[i].tag == GUMBO_TAG_P) {
        pop_to(i);
        return;
      }
      if (has(names_[i].tag, SCOPE_BOUNDARY)) return;
    }
  }

  void pop_to(std::size_t index) {
    for (std::size_t i = index; i < names_.size(); ++i) {
      if (has(names_[i].tag, FOREIGN)) --foreign_;
      --counts_[names_[i].tag];
    }
    names_.resize(index);
  }

  std::vector<Name> names_;
  std::array<std::size_t, GUMBO_TAG_LAST + 1> counts_{};
  std::size_t foreign_ = 0;
};

struct Tag {
  Name name;
  std::size_t end = 0;  // index just past the tag
};

// Reads the tag name after "<" or "</" at `pos` and the tag's extent. A tag
// that the parser would treat as a formatting element is found with its
// quoted attribute values (so that removing it removes exactly it); every
// other tag ends at the first ">", so that this scan never sees fewer tags than
// the parser does.
Tag read_tag(std::string_view in, std::size_t pos) {
  Tag tag;
  std::size_t i = pos;
  while (i < in.size() && !is_tag_space(in[i]) && in[i] != '/' && in[i] != '>') ++i;
  const std::string_view name = in.substr(pos, i - pos);
  tag.name.tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(std::min<std::size_t>(name.size(), UINT_MAX)));
  if (tag.name.tag == GUMBO_TAG_UNKNOWN) {
    tag.name.unknown.reserve(name.size());
    for (char c : name) tag.name.unknown.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (!has(tag.name.tag, FORMATTING)) {
    std::size_t close = in.find('>', i);
    tag.end = close == std::string_view::npos ? in.size() : close + 1;
    return tag;
  }
  char quote = 0;
  for (; i < in.size(); ++i) {
    char c = in[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '>') {
      break;
    } else if ((c == '"' || c == '\'') && i > 0 && (in[i - 1] == '=' || is_tag_space(in[i - 1]))) {
      quote = c;
    }
  }
  tag.end = i < in.size() ? i + 1 : in.size();
  return tag;
}

}  // namespace

std::string guard_markup(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  OpenElements open;
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::size_t lt = in.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(in.substr(pos));
      break;
    }
    out.append(in.substr(pos, lt - pos));
    const bool is_end = lt + 1 < in.size() && in[lt + 1] == '/';
    const std::size_t name_pos = lt + (is_end ? 2 : 1);
    if (name_pos >= in.size() || !is_ascii_alpha(in[name_pos])) {
      out.push_back('<');
      pos = lt + 1;
      continue;
    }
    Tag tag = read_tag(in, name_pos);
    pos = tag.end;
    const std::string_view source = in.substr(lt, tag.end - lt);
    if (has(tag.name.tag, FORMATTING)) continue;
    if (is_end) {
      open.end_tag(tag.name);
      out.append(source);
      continue;
    }
    if (has(tag.name.tag, ROOT) || (!open.in_foreign_content() && has(tag.name.tag, VOID))) {
      out.append(source);
      continue;
    }
    open.before_start(tag.name);
    if (open.depth() >= MAX_HTML_NESTING) continue;
    open.push(std::move(tag.name));
    out.append(source);
  }
  return out;
}

}  // namespace orvo::html
