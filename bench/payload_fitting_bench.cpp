// Fitting a dashboard payload whose second phase has to drop about 10,000
// items: the incremental fitter against the re-measuring reference fitter
// (which measures the whole payload again for each number of items it tries).
#include <benchmark/benchmark.h>

#include <string>

#include "assembly/item_fields.hpp"
#include "assembly/payload_fitting.hpp"
#include "platform/json/writer.hpp"
#include "support/remeasuring_fitter.hpp"

namespace {

using orvo::Json;

// Trimmed once, to 1,387 items of about 140 bytes each: 11,096 in the eight lists.
constexpr std::size_t ITEMS_PER_LIST = 1850;
constexpr std::size_t WANTED_DROPS = 10'000;

// About 140 bytes per item, as built by the item builders: small enough that
// the eight trimmed lists hold more than WANTED_DROPS items.
Json list_of_items(std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(orvo::item(static_cast<std::int64_t>(i), "grade", "Q" + std::to_string(i * 7919 % 10007), 12,
                              "Bio", nullptr, ""));
  }
  return list;
}

Json section_results() {
  Json results = Json::object();
  for (const char* name : {"schedule", "due_soon", "assignments", "announcements", "notifications", "messages",
                           "grades", "resources"})
    results[name] = {{"status", "success"},  {"refreshed_at", nullptr},   {"error", nullptr},
                     {"error_code", nullptr}, {"truncated", false}, {"available_count", nullptr},
                     {"retry_after_seconds", nullptr}};
  return results;
}

// A dashboard payload whose lists, once trimmed to the list target, still
// leave it WANTED_DROPS items (of the average size) above the payload limit,
// the excess being course rows, which are never shortened.
Json dashboard_payload() {
  Json sections = Json::object();
  for (const char* name : {"grade_feedback", "messages", "notifications", "new_assignments", "due_soon"})
    sections[name] = list_of_items(ITEMS_PER_LIST);
  Json payload = {{"version", 3}, {"courses", Json::array()}, {"sections", sections},
                  {"section_results", section_results()}};
  for (const char* name : {"announcements", "resources", "schedule"}) payload[name] = list_of_items(ITEMS_PER_LIST);

  Json trimmed = payload;
  for (const char* name : {"announcements", "resources", "schedule"}) orvo::trim_array_to_target(trimmed[name]);
  for (auto& [name, list] : trimmed["sections"].items()) orvo::trim_array_to_target(list);
  const std::size_t item_bytes = orvo::json::size(trimmed["schedule"]) / trimmed["schedule"].size();
  std::size_t rows_bytes = orvo::MAX_PAYLOAD_BYTES + WANTED_DROPS * item_bytes - orvo::json::size(trimmed);
  for (int id = 0; rows_bytes > 2100; ++id, rows_bytes -= 2001)
    payload["courses"].push_back({{"id", id}, {"name", std::string(1978, 'c')}});
  return payload;
}

std::size_t items_left(const Json& payload) {
  std::size_t left = 0;
  for (const char* name : {"announcements", "resources", "schedule"}) left += payload[name].size();
  for (const auto& [name, list] : payload["sections"].items()) left += list.size();
  return left;
}

template <void (*Fit)(Json&)>
void run_fitter(benchmark::State& state) {
  const Json original = dashboard_payload();
  Json trimmed = original;
  // Items left after the first phase alone, to count the second phase's drops.
  for (const char* name : {"announcements", "resources", "schedule"}) orvo::trim_array_to_target(trimmed[name]);
  for (auto& [name, list] : trimmed["sections"].items()) orvo::trim_array_to_target(list);
  const std::size_t after_trimming = items_left(trimmed);
  std::size_t left = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Json payload = original;
    state.ResumeTiming();
    Fit(payload);
    benchmark::DoNotOptimize(payload);
    state.PauseTiming();
    left = items_left(payload);
    const bool fits = orvo::json::size(payload) <= orvo::MAX_PAYLOAD_BYTES;
    state.ResumeTiming();
    if (!fits) {
      state.SkipWithError("the fitted payload is above the limit");
      break;
    }
  }
  state.counters["phase2_drops"] = static_cast<double>(after_trimming - left);
  state.counters["payload_bytes"] = static_cast<double>(orvo::json::size(original));
}

void incremental(Json& payload) { orvo::fit_dashboard_payload(payload); }
void remeasuring(Json& payload) { orvo::testing::remeasuring_fit_dashboard(payload); }

}  // namespace

BENCHMARK(run_fitter<incremental>)->Name("FitDashboard/incremental")->Unit(benchmark::kMillisecond);
BENCHMARK(run_fitter<remeasuring>)
    ->Name("FitDashboard/remeasuring")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
