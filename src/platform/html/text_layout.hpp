#pragma once
// Lays plain text out in lines of at most a given number of characters:
// collapsible words wrapped at spaces, preformatted runs kept as they are,
// breaks between blocks, and per-block prefixes (list markers, quote marks).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::html {

class TextLayout {
 public:
  explicit TextLayout(std::size_t width);

  // Text whose HTML white space collapses into single spaces between words.
  void text(std::string_view text);
  // Text whose white space is kept; a line feed starts a new line.
  void preformatted(std::string_view text);
  // Ends the current line at once (a line break element).
  void line_break();
  // The next content starts on a new line (1) or after a blank line (2).
  void block_break(int lines);
  // A line of hyphens as wide as the layout, set apart by blank lines.
  void rule();
  // Lines begun inside the block start with `first` (the first line) or `rest`.
  void push_prefix(std::string first, std::string rest);
  void pop_prefix();

  // The laid-out text, without trailing line ends.
  std::string finish() &&;

 private:
  struct Prefix {
    std::string first;
    std::string rest;
  };

  void word(std::string_view word);
  void put_chars(std::string_view chars);
  void flush_breaks();
  void start_line();
  void end_line();

  std::size_t width_;
  std::string out_;
  std::vector<Prefix> prefixes_;
  std::size_t used_prefixes_ = 0;   // prefixes_[0, used_prefixes_) have begun a line: their `rest` applies
  std::size_t column_ = 0;          // characters on the current line
  std::size_t trailing_newlines_ = 0;
  bool line_started_ = false;       // the current line holds its prefix or content
  bool pending_space_ = false;
  int pending_breaks_ = 0;
};

}  // namespace orvo::html
