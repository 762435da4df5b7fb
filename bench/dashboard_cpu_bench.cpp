// CPU time of orvo-core for one dashboard refresh whose LMS replies total
// about 10 MB, against the time nlohmann needs just to parse those replies.
// The process should stay within twice the parse time. The refresh's CPU time
// is the child's user and system time minus that of a child that only starts
// and answers hello.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.hpp"
#include "support/realistic_site.hpp"
#include "view_replies.hpp"
#include "view_session.hpp"

namespace {

using orvo::test::RealisticSite;
using orvo::test::TestLms;

// Each reply about 300 KB: the 32 calls of a cold refresh bring about 10 MB.
constexpr std::size_t REPLY_BYTES = 330'000;
constexpr int PARSE_REPEATS = 5;

double parse_seconds(const std::vector<std::string>& texts) {
  double best = 1e9;
  for (int r = 0; r < PARSE_REPEATS; ++r) {
    auto start = std::chrono::steady_clock::now();
    std::size_t keys = 0;
    for (const std::string& text : texts) keys += nlohmann::json::parse(text).size();
    benchmark::DoNotOptimize(keys);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_RefreshCpuAgainstParseTime(benchmark::State& state) {
  static TestLms lms;
  static const RealisticSite site = [] {
    RealisticSite built = RealisticSite::build(orvo::test::unix_time_now());
    orvo::bench::inflate_site(built, REPLY_BYTES);
    built.serve(lms);
    return built;
  }();
  double refresh_cpu = 0, parse = 0, reply_mb = 0;
  for (auto _ : state) {
    orvo::bench::ViewSession idle(lms);
    idle.request(orvo::bench::hello_line());
    const double idle_cpu = idle.finish().cpu_seconds;

    lms.reset_log();
    orvo::bench::ViewSession session(lms);
    session.request(orvo::bench::hello_line());
    std::string response = session.request(orvo::bench::refresh_line("r"));
    const double busy_cpu = session.finish().cpu_seconds;
    auto value = orvo::json::read(response);
    if (!value || !value->contains("result")) state.SkipWithError("refresh failed");

    std::vector<std::string> texts = orvo::bench::replies_sent(site, lms);
    std::size_t bytes = 0;
    for (const std::string& text : texts) bytes += text.size();
    const double this_parse = parse_seconds(texts);
    refresh_cpu += busy_cpu - idle_cpu;
    parse += this_parse;
    reply_mb += static_cast<double>(bytes) / 1e6;
    state.SetIterationTime(busy_cpu - idle_cpu);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reply_mb"] = reply_mb / n;
  state.counters["refresh_cpu_ms"] = 1000 * refresh_cpu / n;
  state.counters["nlohmann_parse_ms"] = 1000 * parse / n;
  state.counters["ratio"] = refresh_cpu / parse;
  state.counters["within_limit"] = refresh_cpu <= 2 * parse ? 1 : 0;
}
BENCHMARK(BM_RefreshCpuAgainstParseTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
