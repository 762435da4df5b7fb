// CPU time of orvo-core for one dashboard refresh whose LMS replies total
// about 10 MB, against the time nlohmann needs just to parse those replies.
// The process should stay within one and a half times the parse time. The refresh's CPU time
// is the child's user and system time (from /proc) read before the request and
// after its response.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.hpp"
#include "assembly/stage_fixture.hpp"
#include "assembly/view_e2e.hpp"
#include "support/realistic_site.hpp"
#include "view_replies.hpp"
#include "view_session.hpp"

namespace {

using orvo::test::RealisticSite;
using orvo::test::TestLms;

// Each reply about 300 KB: the 32 calls of a cold refresh bring about 10 MB.
constexpr std::size_t REPLY_BYTES = 330'000;
constexpr int PARSE_REPEATS = 5;
constexpr double CPU_LIMIT_RATIO = 1.5;

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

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
    lms.reset_log();
    orvo::bench::ViewSession session(lms);
    session.request(orvo::bench::hello_line());
    const double before = session.cpu_seconds();
    std::string response = session.request(orvo::bench::refresh_line("r"));
    const double this_refresh = session.cpu_seconds() - before;
    session.finish();
    auto value = orvo::json::read(response);
    if (!value || !value->contains("result") || (*value)["result"]["diagnostics"]["retry_count"] != 0) {
      state.SkipWithError("refresh failed or retried");
    }

    std::vector<std::string> texts = orvo::bench::replies_sent(site, lms);
    std::size_t bytes = 0;
    for (const std::string& text : texts) bytes += text.size();
    const double this_parse = parse_seconds(texts);
    std::fprintf(stderr, "refresh CPU %.0f ms, nlohmann parse of its %zu replies (%.1f MB) %.0f ms\n",
                 1000 * this_refresh, texts.size(), static_cast<double>(bytes) / 1e6, 1000 * this_parse);
    refresh_cpu += this_refresh;
    parse += this_parse;
    reply_mb += static_cast<double>(bytes) / 1e6;
    state.SetIterationTime(this_refresh);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reply_mb"] = reply_mb / n;
  state.counters["refresh_cpu_ms"] = 1000 * refresh_cpu / n;
  state.counters["nlohmann_parse_ms"] = 1000 * parse / n;
  state.counters["ratio"] = refresh_cpu / parse;
  state.counters["within_limit"] = refresh_cpu <= CPU_LIMIT_RATIO * parse ? 1 : 0;
}
// The same refresh in this process over a fake transport that hands over the
// reply texts: the CPU cost of the refresh apart from HTTPS.
void BM_RefreshCpuWithoutTransport(benchmark::State& state) {
  RealisticSite site = RealisticSite::build(orvo::test::unix_time_now());
  orvo::bench::inflate_site(site, REPLY_BYTES);
  std::map<std::string, std::string> texts;
  auto key_of = [](const orvo::stage_test::Call& call) {
    std::string key = call.function;
    for (const auto& [name, value] : call.params) key += "&" + name + "=" + value;
    return key;
  };
  std::vector<std::string> sent;
  auto answer = [&](const orvo::stage_test::Call& call) -> orvo::stage_test::Answer {
      orvo::test::Exchange exchange;
      exchange.form.emplace_back("wsfunction", call.function);
      for (const auto& pair : call.params) exchange.form.push_back(pair);
      auto& text = texts[key_of(call)];
      if (text.empty()) text = orvo::json::to_text(orvo::bench::reply_for(site, exchange).value_or(orvo::Json::object()));
      sent.push_back(text);
      return orvo::stage_test::Answer::raw(text);
  };
  {
    // Fills the text cache, so that no serialising is timed.
    orvo::stage_test::Stage warm_up(answer);
    warm_up.run(refresh_dashboard(*warm_up.client, orvo::view_test::TOKEN, std::nullopt));
  }
  double refresh_cpu = 0, parse = 0;
  for (auto _ : state) {
    sent.clear();
    orvo::stage_test::Stage stage(answer);
    const double before = process_cpu_seconds();
    auto result = stage.run(refresh_dashboard(*stage.client, orvo::view_test::TOKEN, std::nullopt));
    const double this_refresh = process_cpu_seconds() - before;
    if (!result) state.SkipWithError("refresh failed");
    const double this_parse = parse_seconds(sent);
    refresh_cpu += this_refresh;
    parse += this_parse;
    state.SetIterationTime(this_refresh);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["refresh_cpu_ms"] = 1000 * refresh_cpu / n;
  state.counters["nlohmann_parse_ms"] = 1000 * parse / n;
  state.counters["ratio"] = refresh_cpu / parse;
}
BENCHMARK(BM_RefreshCpuWithoutTransport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(BM_RefreshCpuAgainstParseTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
