/*
 * Splits a descriptor's input into lines. read_line first asks take_buffered_line for a complete
 * line from the buffer, and only when none is complete calls fill to read more. pending_ carries a
 * partial line, and whether it ran over the limit, across reads and calls.
 */
#include "platform/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvo {

// Interrupted reads are retried. End of input or an error sets ended_ for good, so later calls
// read nothing more, and failed_ tells the two cases apart.
bool LineReader::fill() {
  if (ended_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
    failed_ = n < 0;
    return false;
  }
}

bool LineReader::take_buffered_line(std::string& line, std::size_t max_bytes, Status& status) {
  while (begin_ < end_) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* found = std::memchr(start, '\n', available);
    const std::size_t take = found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1 : available;
    if (!pending_too_long_) {
      // pending_ never grows past max_bytes + 1, so room is at least 1. With max_bytes 4 and input
      // abcdefg\n, abcde is kept and TooLong is set, while fg\n is consumed without being stored.
      const std::size_t room = max_bytes + 1 - pending_.size();
      pending_.append(start, take < room ? take : room);
      if (pending_.size() > max_bytes) pending_too_long_ = true;
    }
    begin_ += take;
    if (found) {
      status = pending_too_long_ ? Status::TooLong : Status::Line;
      line = std::move(pending_);
      pending_ = std::string();
      pending_too_long_ = false;
      return true;
    }
  }
  return false;
}

LineReader::Status LineReader::read_line(std::string& line, std::size_t max_bytes) {
  Status status = Status::End;
  for (;;) {
    if (take_buffered_line(line, max_bytes, status)) return status;
    if (!fill()) break;
  }
  // End of input: a last line without a line feed is still a line. After a
  // read error the partial line is dropped.
  if (pending_.empty() || failed_) return Status::End;
  status = pending_too_long_ ? Status::TooLong : Status::Line;
  line = std::move(pending_);
  pending_ = std::string();
  pending_too_long_ = false;
  return status;
}

}  // namespace orvo
