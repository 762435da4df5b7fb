/*
 * Writes a one-line internal-error report to standard error and ends the process at once with
 * INVARIANT_EXIT_STATUS.
 */
#include "platform/invariant.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvo {

void invariant_failure(std::string_view what) noexcept {
  std::string report = "orvo-core internal error: ";
  report.append(what);
  report.push_back('\n');
  const char* data = report.data();
  std::size_t left = report.size();
  while (left > 0) {
    // Retries partial writes and gives up on an error.
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  std::_Exit(INVARIANT_EXIT_STATUS);
}

}  // namespace orvo
