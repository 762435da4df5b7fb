/*
 * Prepares process start-up: prepare_process fills closed standard descriptors with the null
 * device and ignores SIGPIPE, and install_failure_report sends uncaught exceptions to
 * invariant_failure.
 */
#include "service/process_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <string>

#include "platform/invariant.hpp"

namespace orvo {

void prepare_process() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      // open returns the lowest free descriptor, so it normally lands on fd itself and needs no
      // dup2.
      int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

void install_failure_report() {
  std::set_terminate([] {
    std::string_view what = "uncaught exception";
    if (auto current = std::current_exception()) {
      try {
        // Rethrowing is the only way to reach what(); other exception types fall through to the
        // generic message.
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        invariant_failure(std::string("uncaught exception: ") + e.what());
      } catch (...) {
      }
    }
    invariant_failure(what);
  });
}

}  // namespace orvo
