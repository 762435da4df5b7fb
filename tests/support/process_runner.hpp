#pragma once
// Runs a binary (orvo-core by default) as a child process: feeds it standard
// input from a string, captures standard output and standard error, and
// reports how it ended.
//
//   auto run = orvo::test::run_process(R"({"version":4,"id":"1","method":"hello","params":{}})" "\n");
//   EXPECT_EQ(0, run.status);
//   auto lines = orvo::test::split_lines(run.out);

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

struct ProcessOptions {
  std::string binary = ORVO_CORE_BINARY;
  // KEY=VALUE entries added to (or replacing in) the parent's environment.
  std::vector<std::string> env;
  // Names removed from the environment.
  std::vector<std::string> unset_env;
  // Start the child with standard output closed.
  bool stdout_closed_at_start = false;
  // Read this many bytes of standard output, then close the reading end.
  std::optional<std::size_t> stdout_read_limit;
  // The child is killed when it runs longer.
  std::chrono::milliseconds timeout{120'000};
};

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;          // exit status, or -1 when killed by a signal
  int signal = 0;           // the signal that ended it, if any
  bool timed_out = false;
};

// Every answer is also checked for the secrets of its request
// (expect_answers_keep_their_secrets).
ProcessResult run_process(const std::string& input, const ProcessOptions& options = {});

// The lines of a text, each without its line feed (a final line feed ends the last line).
std::vector<std::string> split_lines(const std::string& text);

}  // namespace orvo::test
