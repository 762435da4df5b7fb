// Latency of a dashboard refresh of the realistic site when the test LMS
// answers every call after 50 ms, against the critical-path bound: the round
// trips that must follow one another given the stages and their windows of
// four, times the delay. The refresh should take at most 1.05 times the bound
// plus 20 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstddef>
#include <string>

#include "platform/json/reader.hpp"
#include "support/realistic_site.hpp"
#include "view_session.hpp"

namespace {

using orvo::test::RealisticSite;
using orvo::test::TestLms;

constexpr std::size_t WINDOW = 4;

std::size_t rounds_of(std::size_t calls) { return (calls + WINDOW - 1) / WINDOW; }

// Round trips that must follow one another for the calls the LMS saw.
std::size_t critical_rounds(const TestLms& lms) {
  std::size_t first_stage = lms.count_function("core_calendar_get_action_events_by_timesort") +
                            lms.count_function("message_popup_get_popup_notifications") +
                            lms.count_function("mod_assign_get_assignments") +
                            lms.count_function("core_message_get_conversations");
  return lms.count_function("core_webservice_get_site_info") + lms.count_function("core_enrol_get_users_courses") +
         (first_stage > 0 ? 1 : 0) + rounds_of(lms.count_function("mod_assign_get_submission_status")) +
         rounds_of(lms.count_function("gradereport_user_get_grade_items")) +
         rounds_of(lms.count_function("core_course_get_contents")) +
         lms.count_function("mod_forum_get_forum_discussions_paginated");
}

void check_success(benchmark::State& state, const std::string& response) {
  auto value = orvo::json::read(response);
  if (!value || !value->contains("result")) state.SkipWithError(("refresh failed: " + response.substr(0, 300)).c_str());
  else if ((*value)["result"]["diagnostics"]["retry_count"] != 0) state.SkipWithError("a call was retried");
}

// The argument is the LMS's delay in milliseconds: 50 for the goal, 0 to see
// the refresh's own overhead (connections, TLS, processing).
void BM_RefreshLatencyAgainstCriticalPath(benchmark::State& state) {
  const std::chrono::milliseconds DELAY{state.range(0)};
  TestLms lms;
  RealisticSite::build(orvo::test::unix_time_now()).serve(lms, DELAY);
  double cold_total = 0, cold_bound = 0, warm_total = 0, warm_bound = 0;
  for (auto _ : state) {
    orvo::bench::ViewSession session(lms);
    session.request(orvo::bench::hello_line());
    double seconds = 0;
    lms.reset_log();
    check_success(state, session.request(orvo::bench::refresh_line("cold"), &seconds));
    const double cold_bound_s = static_cast<double>(critical_rounds(lms)) * DELAY.count() / 1000.0;
    cold_total += seconds;
    cold_bound += cold_bound_s;
    lms.reset_log();
    double warm_seconds = 0;
    check_success(state, session.request(orvo::bench::refresh_line("warm"), &warm_seconds));
    const double warm_bound_s = static_cast<double>(critical_rounds(lms)) * DELAY.count() / 1000.0;
    warm_total += warm_seconds;
    warm_bound += warm_bound_s;
    state.SetIterationTime(seconds);
    std::fprintf(stderr, "delay %d ms: cold %.1f ms (bound %.0f ms), warm %.1f ms (bound %.0f ms)\n",
                 static_cast<int>(DELAY.count()), 1000 * seconds, 1000 * cold_bound_s, 1000 * warm_seconds,
                 1000 * warm_bound_s);
    session.finish();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cold_ms"] = 1000 * cold_total / n;
  state.counters["cold_bound_ms"] = 1000 * cold_bound / n;
  state.counters["cold_limit_ms"] = 1000 * (1.05 * cold_bound / n + 0.020);
  state.counters["warm_ms"] = 1000 * warm_total / n;
  state.counters["warm_bound_ms"] = 1000 * warm_bound / n;
  state.counters["warm_limit_ms"] = 1000 * (1.05 * warm_bound / n + 0.020);
  const bool within = cold_total <= 1.05 * cold_bound + 0.020 * n && warm_total <= 1.05 * warm_bound + 0.020 * n;
  state.counters["within_limit"] = within ? 1 : 0;
}
BENCHMARK(BM_RefreshLatencyAgainstCriticalPath)
    ->Arg(50)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
