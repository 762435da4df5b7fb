/*
 * run_process starts the binary with a pipe for each standard stream and an environment built from
 * the parent's environment and the options. A separate thread writes the input while the calling
 * thread polls stdout and stderr until both close or the deadline passes. The child is then
 * reaped, its exit status or signal is recorded, and its answers are checked for leaked secrets.
 * split_lines cuts the captured output into lines.
 */
#include "process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "answer_secrets.hpp"

extern char** environ;

namespace orvo::test {
namespace {

// Variables are applied in order: the parent's first, then the unset_env removals, then the env
// entries. A name listed in both unset_env and env therefore ends up set, and an env entry without
// "=" gets an empty value. The std::map keeps the result sorted by name.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) vars.erase(name);
  for (const auto& entry : options.env) {
    auto eq = entry.find('=');
    vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps the raw pipe ends out of the exec'd binary; only the descriptors
  // duplicated onto 0, 1 and 2 survive execve.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

ProcessResult run_process(const std::string& input, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  make_pipe(in_pipe);
  make_pipe(out_pipe);
  make_pipe(err_pipe);

  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must stay alive until execve. Both are built
  // before fork.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = options.binary;
  char* argv[] = {binary.data(), nullptr};

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    if (options.stdout_closed_at_start) {
      ::close(STDOUT_FILENO);
    } else {
      ::dup2(out_pipe[1], STDOUT_FILENO);
    }
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  // Standard input is fed from its own thread so that a child that answers
  // while it reads never blocks on a full output pipe.
  std::thread feeder([fd = in_pipe[1], &input] {
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      // A write interrupted by a signal is retried. Any other error, or a write of zero bytes,
      // stops feeding; for example, a child that has closed its stdin makes the write fail.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });

  ProcessResult result;
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[2];
    int nfds = 0;
    if (out_fd >= 0) fds[nfds++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[nfds++] = {err_fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When the deadline has passed, the child is killed and the loop is left; any streams still
    // open are closed below.
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // The poll timeout is the time left before the deadline, in milliseconds.
    int ready = ::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < nfds; ++i) {
      // Hang-up and error events are read too, so end of file is seen and the stream is closed.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool is_out = fds[i].fd == out_fd;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        (is_out ? out_fd : err_fd) = -1;
        continue;
      }
      std::string& sink = is_out ? result.out : result.err;
      sink.append(buf, static_cast<std::size_t>(n));
      // Output is cut to exactly the limit, so with a limit of 100 and a read that reaches 150
      // bytes, out keeps 100. The reading end is then closed, and later writes by the child fail.
      if (is_out && options.stdout_read_limit && result.out.size() >= *options.stdout_read_limit) {
        result.out.resize(*options.stdout_read_limit);
        ::close(out_fd);
        out_fd = -1;
      }
    }
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);

  int wstatus = 0;
  // waitpid is retried while a signal interrupts it.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // The feeder is joined after the child is reaped; once the child is gone, its writes fail, so it
  // cannot block on a full pipe.
  feeder.join();
  // status stays at -1 when a signal ended the child.
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  expect_answers_keep_their_secrets(input, result.out);
  return result;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line feed adds no empty line, while inner empty lines are kept: "a\n\nb\n" gives "a",
  // "", "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace orvo::test
