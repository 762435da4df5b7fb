// Peak resident memory of orvo-core in the worst cases of a dashboard refresh:
// every LMS reply just under the 2 MiB reply limit, and every heavy course's
// grade report just under it with the smallest items a report can hold. Each
// should stay under 256 MiB, the second also under 5 s of CPU.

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
constexpr double PEAK_LIMIT_MIB = 256;
constexpr double CPU_LIMIT_SECONDS = 5;

// Two refreshes in one process, a cold one (the context fetched) and a warm
// one (more content calls), and a process that only says hello for comparison.
void measure_refreshes(benchmark::State& state, TestLms& lms, const RealisticSite& site) {
  double peak = 0, idle_peak = 0, cpu = 0;
  std::size_t largest = 0, smallest = REPLY_LIMIT_BYTES, replies = 0;
  for (auto _ : state) {
    orvo::bench::ViewSession idle(lms);
    idle.request(orvo::bench::hello_line());
    idle_peak = idle.peak_rss_mib();
    idle.finish();

    lms.reset_log();
    orvo::bench::ViewSession session(lms);
    double seconds = 0;
    const double cpu_before = session.cpu_seconds();
    std::string cold = session.request(orvo::bench::refresh_line("cold"), &seconds);
    std::string warm = session.request(orvo::bench::refresh_line("warm"));
    cpu = std::max(cpu, (session.cpu_seconds() - cpu_before) / 2);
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
  state.counters["refresh_cpu_s"] = cpu;
  state.counters["largest_reply_bytes"] = static_cast<double>(largest);
  state.counters["smallest_reply_bytes"] = static_cast<double>(smallest);
  state.counters["replies"] = static_cast<double>(replies) / static_cast<double>(state.iterations());
  state.counters["within_limit"] = peak < PEAK_LIMIT_MIB && cpu < CPU_LIMIT_SECONDS ? 1 : 0;
}

// A realistic site whose replies `grow` brings to just under the reply limit,
// served by `lms`.
RealisticSite served_site(TestLms& lms, void (*grow)(RealisticSite&, std::size_t)) {
  RealisticSite built = RealisticSite::build(orvo::test::unix_time_now());
  grow(built, REPLY_LIMIT_BYTES - 1024);
  built.serve(lms);
  return built;
}

void BM_WorstCaseRefreshPeakMemory(benchmark::State& state) {
  static TestLms lms;
  static const RealisticSite site = served_site(lms, orvo::bench::inflate_site);
  measure_refreshes(state, lms, site);
}
BENCHMARK(BM_WorstCaseRefreshPeakMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TinyGradeItemsRefreshPeakMemory(benchmark::State& state) {
  static TestLms lms;
  static const RealisticSite site = served_site(lms, orvo::bench::fill_grade_reports_with_tiny_items);
  measure_refreshes(state, lms, site);
}
BENCHMARK(BM_TinyGradeItemsRefreshPeakMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
