#pragma once
// Reads lines from a file descriptor through a fixed buffer, with a byte limit
// per line: the rest of a longer line is consumed and discarded.

#include <array>
#include <cstddef>
#include <string>

namespace orvo {

inline constexpr std::size_t LINE_READER_BUFFER_BYTES = 8192;

class LineReader {
 public:
  enum class Status { Line, TooLong, End };

  explicit LineReader(int fd) : fd_(fd) {}

  // Takes the next line from what is already buffered, without reading. Gives
  // false when the buffer holds no complete line (the partial line is kept).
  bool take_buffered_line(std::string& line, std::size_t max_bytes, Status& status);

  // Reads (blocking) up to and including the next line feed or the end of input.
  // A line of more than `max_bytes` bytes (line feed counted) gives TooLong and
  // is consumed to its line feed; `line` then holds no more than max_bytes + 1 bytes.
  // End: nothing was read (end of input or a read error).
  Status read_line(std::string& line, std::size_t max_bytes);

 private:
  bool fill();  // false at the end of input or on a read error

  int fd_;
  std::array<char, LINE_READER_BUFFER_BYTES> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // State of the line being assembled across reads.
  std::string pending_;
  bool pending_too_long_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace orvo
