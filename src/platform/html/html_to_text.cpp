/*
 * Converts HTML to wrapped plain text. render_markup parses the markup with gumbo, then Renderer
 * walks the tree depth first and feeds its text nodes to a TextLayout. As it enters and leaves
 * each element, it adds block breaks, prefixes and list markers. Renderer keeps a stack of open
 * list contexts and a count of open preformatted elements, which enter() and leave() change in
 * matching pairs, so every element whose enter() returned true must later get its leave().
 * html_to_text runs the input through guard_markup first, while html_to_text_unguarded parses it
 * as given.
 */
#include "platform/html/html_to_text.hpp"

#include <charconv>
#include <limits>
#include <memory>
#include <vector>

#include <gumbo.h>

#include "platform/html/markup_guard.hpp"
#include "platform/html/text_layout.hpp"
#include "platform/text/text.hpp"

namespace orvo::html {
namespace {

// How an element affects layout: Skip drops the element with everything inside it, Paragraph sets
// a blank line before and after it, Line a line break, and Inline nothing.
enum class Display { Inline, Line, Paragraph, Skip };

Display display_of(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_SELECT: case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_OPTION: case GUMBO_TAG_OPTGROUP: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_FRAME:
      return Display::Skip;
    case GUMBO_TAG_P: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_DL: case GUMBO_TAG_FIGURE: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_FIELDSET:
      return Display::Paragraph;
    case GUMBO_TAG_DIV: case GUMBO_TAG_LI: case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_UL:
    case GUMBO_TAG_OL: case GUMBO_TAG_MENU: case GUMBO_TAG_DIR: case GUMBO_TAG_TR: case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: case GUMBO_TAG_CAPTION: case GUMBO_TAG_THEAD: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_MAIN:
    case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FORM: case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_LEGEND: case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
      return Display::Line;
    // Any tag not listed, including unknown tags and a, span or b, renders inline.
    default:
      return Display::Inline;
  }
}

bool is_preformatted(GumboTag tag) {
  return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_PLAINTEXT;
}

bool is_list(GumboTag tag) {
  return tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_MENU || tag == GUMBO_TAG_DIR;
}

// Gives an empty view both when the attribute is absent and when gumbo gives it no value.
std::string_view attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, name);
  return attr && attr->value ? std::string_view(attr->value) : std::string_view();
}

struct ListContext {
  bool ordered = false;
  // The number that the next li of an ordered list shows.
  long long next = 1;
};

class Renderer {
 public:
  explicit Renderer(std::size_t width) : layout_(width) {}

  // Walks the tree without recursion: the depth of a parsed document is not bounded.
  std::string render(const GumboNode* root) && {
    struct Frame {
      const GumboNode* node;
      unsigned next_child;
    };
    std::vector<Frame> stack;
    if (enter(root)) stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const GumboVector& children = frame.node->v.element.children;
      if (frame.next_child >= children.length) {
        leave(frame.node);
        stack.pop_back();
        continue;
      }
      // The index is advanced before any push_back, because the push may reallocate the stack and
      // leave `frame` dangling.
      const auto* child = static_cast<const GumboNode*>(children.data[frame.next_child++]);
      if (child->type == GUMBO_NODE_ELEMENT) {
        if (enter(child)) stack.push_back({child, 0});
      } else {
        text(child);
      }
    }
    return std::move(layout_).finish();
  }

 private:
  // Opens an element; false when its content is not rendered.
  bool enter(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    const GumboTag tag = element.tag;
    switch (display_of(tag)) {
      case Display::Skip: return false;
      case Display::Paragraph: layout_.block_break(2); break;
      // lists_ is checked before the push in the switch below, so only a list that is not inside
      // another list gets a blank line; a nested list gets a single line break.
      case Display::Line: layout_.block_break(is_list(tag) && lists_.empty() ? 2 : 1); break;
      case Display::Inline: break;
    }
    switch (tag) {
      case GUMBO_TAG_BR: layout_.line_break(); return false;
      case GUMBO_TAG_HR: layout_.rule(); return false;
      case GUMBO_TAG_IMG: layout_.text(attribute(element, "alt")); return false;
      case GUMBO_TAG_UL: case GUMBO_TAG_MENU: case GUMBO_TAG_DIR: lists_.push_back({false, 1}); break;
      case GUMBO_TAG_OL: {
        ListContext list{true, 1};
        std::string_view start = attribute(element, "start");
        // A missing or non-numeric start leaves next at 1, since from_chars does not write the
        // value on failure. With start="5", the items read 5., 6., and so on.
        std::from_chars(start.data(), start.data() + start.size(), list.next);
        lists_.push_back(list);
        break;
      }
      case GUMBO_TAG_LI: {
        std::string marker = "* ";
        if (!lists_.empty() && lists_.back().ordered) {
          ListContext& list = lists_.back();
          marker = std::to_string(list.next) + ". ";
          // The count stops at the largest number rather than overflow.
          if (list.next < std::numeric_limits<long long>::max()) ++list.next;
        }
        // The second prefix is spaces as wide as the marker: "12. " gives four.
        layout_.push_prefix(marker, std::string(marker.size(), ' '));
        break;
      }
      case GUMBO_TAG_DD: layout_.push_prefix("  ", "  "); break;
      case GUMBO_TAG_BLOCKQUOTE: layout_.push_prefix("> ", "> "); break;
      default: break;
    }
    if (is_preformatted(tag)) ++preformatted_;
    return true;
  }

  void leave(const GumboNode* node) {
    const GumboTag tag = node->v.element.tag;
    // The list is popped before the block break below, so leaving the outermost list sees an empty
    // stack and gets a blank line, as on entry.
    switch (tag) {
      case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_MENU: case GUMBO_TAG_DIR:
        if (!lists_.empty()) lists_.pop_back();
        break;
      case GUMBO_TAG_LI: case GUMBO_TAG_DD: case GUMBO_TAG_BLOCKQUOTE: layout_.pop_prefix(); break;
      default: break;
    }
    if (is_preformatted(tag) && preformatted_ > 0) --preformatted_;
    switch (display_of(tag)) {
      case Display::Paragraph: layout_.block_break(2); break;
      case Display::Line: layout_.block_break(is_list(tag) && lists_.empty() ? 2 : 1); break;
      default: break;
    }
  }

  void text(const GumboNode* node) {
    // Comment nodes and any other node types produce no text.
    if (node->type != GUMBO_NODE_TEXT && node->type != GUMBO_NODE_WHITESPACE && node->type != GUMBO_NODE_CDATA)
      return;
    const char* text = node->v.text.text;
    if (!text) return;
    if (preformatted_ > 0) {
      layout_.preformatted(text);
    } else {
      layout_.text(text);
    }
  }

  TextLayout layout_;
  std::vector<ListContext> lists_;
  std::size_t preformatted_ = 0;
};

struct OutputDeleter {
  // Points at the options local to render_markup, which is declared before the unique_ptr and so
  // outlives it.
  const GumboOptions* options;
  void operator()(GumboOutput* output) const { gumbo_destroy_output(options, output); }
};

Expected<std::string, std::string> render_markup(std::string_view markup, std::size_t width) {
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are not used; recording them costs time and memory on bad input.
  options.max_errors = 0;
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&options, markup.data(), markup.size()), OutputDeleter{&options});
  if (!output || !output->root || output->root->type != GUMBO_NODE_ELEMENT)
    return unexpected(std::string("the HTML parser produced no document"));
  // render is rvalue-qualified, so it is called on a temporary Renderer and moves that renderer's
  // layout out.
  return Renderer(width).render(output->root);
}

}  // namespace

Expected<std::string, std::string> html_to_text(std::string_view html, std::size_t width) {
  // The string returned by guard_markup lives until the end of this full expression, so the view
  // that render_markup parses stays valid throughout.
  return render_markup(guard_markup(html), width);
}

Expected<std::string, std::string> html_to_text_unguarded(std::string_view html, std::size_t width) {
  return render_markup(html, width);
}

}  // namespace orvo::html
