// Peak resident memory of orvo-core in the worst case of a dashboard refresh:
// every LMS reply just under the 2 MiB reply limit. It should stay under 512 MiB.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/json/reader.hpp"
#include "support/realistic_site.hpp"
#include "view_replies.hpp"
#include "view_session.hpp"

namespace {

using orvo::test::RealisticSite;
using orvo::test::TestLms;

constexpr std::size_t REPLY_LIMIT_BYTES = 2'097'152;
constexpr double PEAK_LIMIT_MIB = 512;

void BM_WorstCaseRefreshPeakMemory(benchmark::State& state) {
  static TestLms lms;
  static const RealisticSite site = [] {
    RealisticSite built = RealisticSite::build(orvo::test::unix_time_now());
    orvo::bench::inflate_site(built, REPLY_LIMIT_BYTES - 1024);
    built.serve(lms);
    return built;
  }();
  double peak = 0, idle_peak = 0;
  std::size_t largest = 0, smallest = REPLY_LIMIT_BYTES, replies = 0;
  for (auto _ : state) {
    orvo::bench::ViewSession idle(lms);
    idle.request(orvo::bench::hello_line());
    idle_peak = idle.peak_rss_mib();
    idle.finish();

    lms.reset_log();
    orvo::bench::ViewSession session(lms);
    double seconds = 0;
    // A cold refresh (the context fetched) and a warm one (more content calls).
    std::string cold = session.request(orvo::bench::refresh_line("cold"), &seconds);
    std::string warm = session.request(orvo::bench::refresh_line("warm"));
    const double session_peak = session.peak_rss_mib();
    session.finish();
    for (const std::string& response : {cold, warm}) {
      auto value = orvo::json::read(response);
      if (!value || !value->contains("result")) state.SkipWithError(("refresh failed: " + response.substr(0, 200)).c_str());
    }
    for (const std::string& text : orvo::bench::replies_sent(site, lms)) {
      largest = std::max(largest, text.size());
      smallest = std::min(smallest, text.size());
      ++replies;
    }
    peak = std::max(peak, session_peak);
    state.SetIterationTime(seconds);
  }
  state.counters["peak_rss_mib"] = peak;
  state.counters["idle_peak_rss_mib"] = idle_peak;
  state.counters["largest_reply_bytes"] = static_cast<double>(largest);
  state.counters["smallest_reply_bytes"] = static_cast<double>(smallest);
  state.counters["replies"] = static_cast<double>(replies) / static_cast<double>(state.iterations());
  state.counters["within_limit"] = peak < PEAK_LIMIT_MIB ? 1 : 0;
}
BENCHMARK(BM_WorstCaseRefreshPeakMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
