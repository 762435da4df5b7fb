// The whole process: 1,000,000 hello lines through pipes. Reports requests
// per second and the resident memory after the first 10,000 answers and at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Requests sent in each iteration. The feeder writes them in blocks of 1,000 lines, so a count
// that is not a multiple of 1,000 is rounded up to the next whole block. The reader stops once it
// has counted this many answers.
constexpr std::size_t LINES = 1'000'000;
constexpr std::size_t EARLY_SAMPLE = 10'000;

// Returns the VmRSS value from /proc/<pid>/status in KiB. It reads whitespace-separated tokens and
// skips the rest of each line whose first token is another key. It returns -1 when the file cannot
// be read or has no VmRSS line.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

void BM_HelloThroughPipes(benchmark::State& state) {
  const std::string line = R"({"version":4,"id":"bench","method":"hello","params":{}})" "\n";
  for (auto _ : state) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) state.SkipWithError("pipe");
    // The child joins the read end of `in` to its stdin and the write end of `out` to its stdout,
    // then execs the core binary. If exec fails it exits with 127.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(ORVO_CORE_BINARY, ORVO_CORE_BINARY, nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    auto started = std::chrono::steady_clock::now();
    // Writing runs on its own thread so the parent can drain answers at the same time. If one
    // thread did both, the child could block on a full output pipe while the parent blocked on a
    // full input pipe.
    std::thread feeder([&] {
      std::string block;
      for (int i = 0; i < 1000; ++i) block += line;
      for (std::size_t sent = 0; sent < LINES; sent += 1000) {
        std::size_t off = 0;
        while (off < block.size()) {
          ssize_t n = ::write(in[1], block.data() + off, block.size() - off);
          if (n <= 0) return;
          off += static_cast<std::size_t>(n);
        }
      }
    });
    std::size_t answers = 0;
    long early_kib = -1, late_kib = -1;
    char buf[1 << 16];
    // Each newline byte counts as one answer. If read returns 0 (the child closed its stdout) or
    // an error, the loop ends early, so `answers` can be below LINES.
    while (answers < LINES) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) answers += buf[i] == '\n';
      // Sampled only once, at the first read that reaches 10,000 answers. A 64 KiB read can carry
      // the count somewhat past that.
      if (early_kib < 0 && answers >= EARLY_SAMPLE) early_kib = resident_kib(pid);
    }
    // Taken while in[1] is still open, so the child is still waiting for input and has not exited.
    late_kib = resident_kib(pid);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The feeder writes to in[1], so it must finish before that descriptor is closed.
    feeder.join();
    ::close(in[1]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ::close(out[0]);
    // The rate divides the answers received by the wall time from just after the fork to the last
    // answer. That time includes the child's exec and start-up.
    state.counters["requests_per_second"] = static_cast<double>(answers) / seconds;
    state.counters["answers"] = static_cast<double>(answers);
    state.counters["rss_kib_after_10k"] = static_cast<double>(early_kib);
    state.counters["rss_kib_at_end"] = static_cast<double>(late_kib);
  }
}
BENCHMARK(BM_HelloThroughPipes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
