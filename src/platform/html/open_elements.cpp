/*
 * Keeps a running model of the parser's stack of open elements. A per-tag flag table, built once,
 * says which categories each tag belongs to, and OpenElements uses it to decide how far a start or
 * end tag pops the stack. For each start tag, before_start runs the closings the parser performs
 * before inserting the element, and push then records it; end_tag handles end tags. Every pop goes
 * through pop_to, which keeps the per-tag counts and the foreign-content counter in step with
 * names_, so a tag with none open can be dismissed without walking the stack.
 */
#include "platform/html/open_elements.hpp"

#include <initializer_list>

namespace orvo::html {
namespace {

using Flags = std::array<std::uint8_t, GUMBO_TAG_LAST + 1>;

// Each set call ORs one flag into every tag it lists, so a tag listed under several categories
// keeps all of them: html is ROOT, SCOPE_BOUNDARY and SPECIAL, and hr is VOID, CLOSES_P and
// SPECIAL.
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
  set(RAW_TEXT, {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
                 GUMBO_TAG_NOFRAMES, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE});
  return flags;
}

// The table lives in a function-local static, so C++ builds it once even when threads race on the
// first call, and every later call shares it.
const Flags& flag_table() {
  static const Flags table = build_flags();
  return table;
}

}  // namespace

// Tags in no list have no bits, GUMBO_TAG_UNKNOWN included, so they answer false for every flag; a
// `flag` that combines several bits is true when any of them is set.
bool tag_has(GumboTag tag, std::uint8_t flag) { return (flag_table()[tag] & flag) != 0; }

// The closings run in a fixed order: li closes an open li, dd or dt closes either, then a CLOSES_P
// tag closes a p still open. For example, with html body ul li p and a new li, close_list_item
// passes p (special but exempt) and pops li and p, leaving html body ul, so close_p then finds no
// p.
void OpenElements::before_start(const ElementName& name) {
  if (name.tag == GUMBO_TAG_LI) close_list_item(GUMBO_TAG_LI, GUMBO_TAG_LI);
  if (name.tag == GUMBO_TAG_DD || name.tag == GUMBO_TAG_DT) close_list_item(GUMBO_TAG_DD, GUMBO_TAG_DT);
  if (tag_has(name.tag, CLOSES_P) && open_count(GUMBO_TAG_P) > 0) close_p();
  // Only an option directly on top is popped; the stack is not searched, so an option with other
  // elements above it stays open.
  if ((name.tag == GUMBO_TAG_OPTION || name.tag == GUMBO_TAG_OPTGROUP) && !names_.empty() &&
      names_.back().tag == GUMBO_TAG_OPTION)
    pop_to(depth() - 1);
}

// push and pop_to are the only places names_ changes, and each undoes exactly what the other adds,
// so counts_ and foreign_ always match what names_ holds.
void OpenElements::push(ElementName name) {
  if (tag_has(name.tag, FOREIGN)) ++foreign_;
  ++counts_[name.tag];
  names_.push_back(std::move(name));
}

// Searches down from the top for an equal name, comparing both the tag and the lower-case name of
// unknown tags, and pops it with everything above it. If a stopping element comes first, the tag
// is ignored. With html body div span and end tag div, span is passed and div is popped, leaving
// html body. With html body span div and end tag span, div is special, so nothing is popped.
void OpenElements::end_tag(const ElementName& name) {
  // Every unknown tag shares the count for GUMBO_TAG_UNKNOWN, so for those this only skips the
  // walk when no unknown element at all is open.
  if (open_count(name.tag) == 0) return;
  const bool special = tag_has(name.tag, SPECIAL);
  // Counting `i-- > 0` visits size-1 down to 0 without the unsigned index wrapping in the test.
  for (std::size_t i = names_.size(); i-- > 0;) {
    const GumboTag open = names_[i].tag;
    if (names_[i] == name) {
      pop_to(i);
      return;
    }
    // A special end tag closes what lies above it up to a scope boundary
    // (list items: also a list); any other end tag stops at a special element.
    if (special) {
      if (tag_has(open, SCOPE_BOUNDARY)) return;
      if (name.tag == GUMBO_TAG_LI && (open == GUMBO_TAG_OL || open == GUMBO_TAG_UL)) return;
    } else if (tag_has(open, SPECIAL)) {
      return;
    }
  }
}

// Pops the nearest open `first` or `second` with everything above it. It stops at any special
// element except address, div and p. With html body ul li ul and a new li, the inner ul is
// special, so the outer li stays open.
void OpenElements::close_list_item(GumboTag first, GumboTag second) {
  if (open_count(first) == 0 && open_count(second) == 0) return;
  for (std::size_t i = names_.size(); i-- > 0;) {
    const GumboTag open = names_[i].tag;
    if (open == first || open == second) {
      pop_to(i);
      return;
    }
    if (tag_has(open, SPECIAL) && open != GUMBO_TAG_ADDRESS && open != GUMBO_TAG_DIV && open != GUMBO_TAG_P) return;
  }
}

// Pops the nearest p unless a scope boundary lies above it. The caller has already found a p open,
// so the walk ends at the p or at the first boundary.
void OpenElements::close_p() {
  for (std::size_t i = names_.size(); i-- > 0;) {
    if (names_[i].tag == GUMBO_TAG_P) {
      pop_to(i);
      return;
    }
    if (tag_has(names_[i].tag, SCOPE_BOUNDARY)) return;
  }
}

// Removes names_[index] and everything above it. An index equal to depth() removes nothing, and it
// must not exceed depth(). The counts are lowered before resize while the names are still there to
// read.
void OpenElements::pop_to(std::size_t index) {
  for (std::size_t i = index; i < names_.size(); ++i) {
    if (tag_has(names_[i].tag, FOREIGN)) --foreign_;
    --counts_[names_[i].tag];
  }
  names_.resize(index);
}

}  // namespace orvo::html
