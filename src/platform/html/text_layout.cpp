/*
 * Builds the laid-out string in out_ piece by piece. text and preformatted feed characters, while
 * block_break only records a pending break that flush_breaks applies when the next content
 * arrives. start_line and end_line frame each line, writing its prefixes and dropping its trailing
 * spaces. column_ counts characters as the text helpers count them, not bytes, and
 * trailing_newlines_ remembers how many line ends close out_, so a pending break adds only the
 * line ends that are missing. pending_space_ holds back the space between words until the next
 * word shows whether it fits.
 */
#include "platform/html/text_layout.hpp"

#include <algorithm>

#include "platform/html/markup_scanner.hpp"
#include "platform/text/text.hpp"

namespace orvo::html {

// A width of zero becomes one, so that a line can hold at least one character.
TextLayout::TextLayout(std::size_t width) : width_(std::max<std::size_t>(width, 1)) {}

void TextLayout::text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_html_space(text[pos])) {
      // White space counts only once the current line holds a prefix or text; before that it is
      // dropped, and a run of it sets a single pending space.
      if (line_started_ && column_ > 0) pending_space_ = true;
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !is_html_space(text[end])) ++end;
    word(text.substr(pos, end - pos));
    pos = end;
  }
}

// Each line feed ends a line, starting one first so an empty line still gets its prefix. A
// carriage return is dropped, and other text goes to put_chars in steps of the length decode_at
// reports at pos.
void TextLayout::preformatted(std::string_view text) {
  flush_breaks();
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '\n') {
      if (!line_started_) start_line();
      end_line();
      ++pos;
      continue;
    }
    if (text[pos] == '\r') {
      ++pos;
      continue;
    }
    if (!line_started_) start_line();
    // A space left pending by earlier collapsible text is written before the run, because
    // preformatted text never sets one itself.
    if (pending_space_) {
      pending_space_ = false;
      put_chars(" ");
    }
    std::size_t length = text::decode_at(text, pos).length;
    put_chars(text.substr(pos, length));
    pos += length;
  }
}

void TextLayout::line_break() {
  flush_breaks();
  if (!line_started_) start_line();
  end_line();
}

// Breaks do not add up: two calls of block_break(1) still give one line end, and the larger
// request wins until it is flushed. The pending space is dropped so the block does not start with
// one.
void TextLayout::block_break(int lines) {
  pending_breaks_ = std::max(pending_breaks_, lines);
  pending_space_ = false;
}

// Asks for a blank line, then writes hyphens from the end of the prefix up to the width (one
// hyphen if the prefix already fills it). With width 80 and prefix "> " that is 78. The hyphens
// bypass put_chars, so column_ and trailing_newlines_ are set by hand before a blank line is asked
// for after the rule.
void TextLayout::rule() {
  block_break(2);
  flush_breaks();
  start_line();
  out_.append(width_ > column_ ? width_ - column_ : 1, '-');
  column_ = width_;
  trailing_newlines_ = 0;
  block_break(2);
}

void TextLayout::push_prefix(std::string first, std::string rest) {
  prefixes_.push_back({std::move(first), std::move(rest)});
}

// A pop with nothing pushed is ignored. used_prefixes_ is clamped so that a prefix pushed again at
// the same depth (the next list item's marker) shows its `first` form.
void TextLayout::pop_prefix() {
  if (prefixes_.empty()) return;
  prefixes_.pop_back();
  used_prefixes_ = std::min(used_prefixes_, prefixes_.size());
}

// Trailing line ends and spaces are stripped, so pending blank lines never appear. The &&
// qualifier lets out_ be moved out rather than copied, which leaves the layout spent.
std::string TextLayout::finish() && {
  while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
  return std::move(out_);
}

// A word that would pass the width after its pending space starts a new line instead. For example,
// at width 10 and column 6, "four" needs 6+1+4=11, so it opens the next line. A word longer than a
// line is then split by put_chars.
void TextLayout::word(std::string_view word) {
  flush_breaks();
  if (!line_started_) {
    start_line();
  } else if (pending_space_) {
    if (column_ + 1 + text::char_count(word) <= width_) {
      put_chars(" ");
    } else {
      end_line();
      start_line();
    }
  }
  pending_space_ = false;
  put_chars(word);
}

// Appends characters to the current line, continuing on a new line whenever
// the line is full.
void TextLayout::put_chars(std::string_view chars) {
  while (!chars.empty()) {
    if (column_ >= width_) {
      end_line();
      start_line();
    }
    std::size_t room = width_ > column_ ? width_ - column_ : 1;
    std::string_view piece = text::first_chars(chars, room);
    out_.append(piece);
    column_ += text::char_count(piece);
    chars.remove_prefix(piece.size());
    trailing_newlines_ = 0;
  }
}

// Nothing is written while out_ is empty, so the output never opens with blank lines. Otherwise
// the current line is ended, and line feeds are added only until the trailing count reaches the
// request.
void TextLayout::flush_breaks() {
  if (pending_breaks_ == 0) return;
  const int lines = pending_breaks_;
  pending_breaks_ = 0;
  if (out_.empty()) return;
  if (line_started_) end_line();
  while (trailing_newlines_ < static_cast<std::size_t>(lines)) {
    out_.push_back('\n');
    ++trailing_newlines_;
  }
}

// Each prefix contributes `first` the first time it begins a line and `rest` afterwards; after
// push_prefix("* ", "  "), a wrapped item reads "* item" then "  more". Every prefix is marked
// used, even one cut off by the half-width limit.
void TextLayout::start_line() {
  line_started_ = true;
  column_ = 0;
  // Prefixes take at most half the width, so that every line has room for text
  // (and deep nesting costs a line no more than that).
  const std::size_t room = width_ / 2;
  std::string prefix;
  std::size_t prefix_chars = 0;
  for (std::size_t i = 0; i < prefixes_.size() && prefix_chars < room; ++i) {
    const std::string& piece = i < used_prefixes_ ? prefixes_[i].rest : prefixes_[i].first;
    prefix += piece;
    prefix_chars += text::char_count(piece);
  }
  used_prefixes_ = prefixes_.size();
  std::string_view kept = text::first_chars(prefix, room);
  out_.append(kept);
  column_ = text::char_count(kept);
  // The count is reset only when something was written, so an empty prefix leaves intact the line
  // ends that flush_breaks counts.
  if (!kept.empty()) trailing_newlines_ = 0;
}

// Only spaces within the current line's column count are removed, so earlier lines are untouched.
// Prefix characters count too, so a line holding only "> " ends as ">".
void TextLayout::end_line() {
  while (!out_.empty() && out_.back() == ' ' && column_ > 0) {
    out_.pop_back();
    --column_;
  }
  out_.push_back('\n');
  ++trailing_newlines_;
  line_started_ = false;
  pending_space_ = false;
  column_ = 0;
}

}  // namespace orvo::html
