#pragma once
// One orvo-core child process for the view benchmarks: requests are written
// one at a time and each response line is timed; at the end the child's own
// CPU time and peak resident memory come from wait4.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_lms.hpp"

extern char** environ;

namespace orvo::bench {

struct SessionEnd {
  double cpu_seconds = 0;   // user + system time of the child
  int status = -1;          // exit status, -1 when a signal ended it
  int signal = 0;           // the signal that ended it, 0 when it exited
};

class ViewSession {
 public:
  explicit ViewSession(const test::TestLms& lms) {
    // The parent's environment with the test LMS's entries in place of any of the same name.
    const std::vector<std::string> overrides = lms.env();
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env_text = overrides;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text(*entry);
      bool replaced = false;
      for (const std::string& override_entry : overrides) replaced = replaced || name_of(override_entry) == name_of(text);
      if (!replaced) env_text.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, STDERR_FILENO);
      ::close(to_child[1]);
      ::close(from_child[0]);
      char* argv[] = {const_cast<char*>(ORVO_CORE_BINARY), nullptr};
      ::execve(ORVO_CORE_BINARY, argv, envp.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }

  ViewSession(const ViewSession&) = delete;
  ViewSession& operator=(const ViewSession&) = delete;
  ~ViewSession() {
    if (pid_ > 0) finish();
  }

  // Writes one request line and waits for its response line.
  std::string request(const std::string& line, double* seconds = nullptr) {
    std::optional<std::string> response = request_within(line, std::chrono::hours(24), seconds);
    if (!response) throw std::runtime_error("orvo-core closed its output");
    return *response;
  }

  // Writes one request line and waits at most `limit` for its response line;
  // none when the limit passes or the child closes its output first.
  std::optional<std::string> request_within(const std::string& line, std::chrono::milliseconds limit,
                                            double* seconds = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    std::string out = line + "\n";
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(input_, out.data() + done, out.size() - done);
      if (n <= 0) throw std::runtime_error("write to orvo-core failed");
      done += static_cast<std::size_t>(n);
    }
    std::optional<std::string> response;
    while (!response) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        response = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return response;
  }

  // The child's CPU time so far (user and system, from /proc; clock-tick resolution).
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // The child's peak resident memory so far (VmHWM), in MiB. Unlike ru_maxrss
  // it does not count the parent's memory that the child held before exec.
  double peak_rss_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
  }

  // Closes the child's input and collects its resource usage; `kill` ends a
  // child still at work at once.
  SessionEnd finish(bool kill = false) {
    SessionEnd end;
    if (pid_ <= 0) return end;
    if (kill) ::kill(pid_, SIGKILL);
    ::close(input_);
    char drain[4096];
    while (::read(output_, drain, sizeof drain) > 0) {
    }
    ::close(output_);
    struct rusage usage {};
    int status = 0;
    ::wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return end;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

// A refresh of every section, or of the sections of `sections` (a JSON array's text).
inline std::string refresh_line(const char* id, const std::string& sections = "") {
  return std::string(R"({"version":4,"id":")") + id +
         R"(","method":"refresh_dashboard","params":{"token":"4f2a9c6e81d34b7fa0c5e9d2b1a7c3e8")" +
         (sections.empty() ? "" : ",\"sections\":" + sections) + "}}";
}

inline std::string course_line(const char* id, std::int64_t course_id) {
  return std::string(R"({"version":4,"id":")") + id +
         R"(","method":"load_course","params":{"token":"4f2a9c6e81d34b7fa0c5e9d2b1a7c3e8","course_id":)" +
         std::to_string(course_id) + "}}";
}

inline std::string hello_line() { return R"({"version":4,"id":"h","method":"hello","params":{}})"; }

}  // namespace orvo::bench
