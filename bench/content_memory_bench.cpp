// Peak resident memory and CPU of orvo-core when the course contents and the
// forum discussions are as large as the reply limit allows, in a dashboard
// refresh (twelve heavy courses) and in a course view: contents of the
// smallest modules, contents of the smallest forum modules (their forums
// refused, so the attempt budget runs out and every later forum call fails at
// once) and forums answering with the smallest discussions. Each should stay
// under 256 MiB and 5 s of CPU.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/realistic_site.hpp"
#include "view_replies.hpp"
#include "view_session.hpp"

namespace {

using orvo::Json;
using orvo::test::RealisticSite;
using orvo::test::TestLms;

constexpr std::size_t REPLY_LIMIT_BYTES = 2'097'152;
constexpr std::size_t REPLY_ROOM_BYTES = REPLY_LIMIT_BYTES - 1024;
constexpr double PEAK_LIMIT_MIB = 256;
constexpr double CPU_LIMIT_SECONDS = 5;
// Forum instances the site does not know (the LMS refuses them): one digit,
// for the most modules in a reply.
constexpr std::int64_t UNKNOWN_FORUM_INSTANCES = 10;

// As many copies of `record(i)` as fit in a list of about `bytes`.
template <class Record>
Json list_of(std::size_t bytes, Record record) {
  Json list = Json::array();
  std::size_t size = 2;
  for (std::int64_t i = 0;; ++i) {
    Json next = record(i);
    const std::size_t added = orvo::json::size(next) + (list.empty() ? 0 : 1);
    if (size + added > bytes) return list;
    list.push_back(std::move(next));
    size += added;
  }
}

// One section holding the modules.
Json contents_of(Json modules) { return Json::array({Json{{"modules", std::move(modules)}}}); }

void tiny_modules(RealisticSite& site) {
  for (auto& [course, reply] : site.contents) {
    reply = contents_of(list_of(REPLY_ROOM_BYTES - 16, [](std::int64_t) { return Json::object(); }));
  }
}

void tiny_forum_modules(RealisticSite& site) {
  for (auto& [course, reply] : site.contents) {
    reply = contents_of(list_of(REPLY_ROOM_BYTES - 16, [](std::int64_t i) {
      return Json{{"modname", "forum"}, {"instance", i % UNKNOWN_FORUM_INSTANCES}};
    }));
  }
}

void tiny_discussions(RealisticSite& site) {
  for (auto& [instance, reply] : site.discussions) {
    reply = Json{{"discussions", list_of(REPLY_ROOM_BYTES - 32, [](std::int64_t) { return Json::object(); })}};
  }
}

// The site without grades, assignments or submission statuses, so that the
// attempt budget reaches the contents of every heavy course and some forums.
RealisticSite served_site(TestLms& lms, void (*shape)(RealisticSite&)) {
  RealisticSite built = RealisticSite::build(orvo::test::unix_time_now());
  built.withdraw_function("gradereport_user_get_grade_items");
  built.withdraw_function("mod_assign_get_submission_status");
  built.assignments = Json{{"courses", Json::array()}, {"warnings", Json::array()}};
  shape(built);
  built.serve(lms);
  return built;
}

std::string course_line(std::int64_t course_id) {
  return R"({"version":4,"id":"c","method":"load_course","params":{"token":"4f2a9c6e81d34b7fa0c5e9d2b1a7c3e8","course_id":)" +
         std::to_string(course_id) + "}}";
}

// Where the responses are saved for comparison, when set.
constexpr const char* SAVE_DIR_VARIABLE = "ORVO_BENCH_SAVE_DIR";

// One request (its context fetched first) in a process of its own.
void measure(benchmark::State& state, TestLms& lms, const RealisticSite& site, bool dashboard, const char* name) {
  double peak = 0, cpu = 0;
  std::size_t response_bytes = 0;
  for (auto _ : state) {
    orvo::bench::ViewSession session(lms);
    double seconds = 0;
    const double cpu_before = session.cpu_seconds();
    const std::string line =
        dashboard ? orvo::bench::refresh_line("r") : course_line(site.visible_course_ids().front());
    const std::string response = session.request(line, &seconds);
    cpu = std::max(cpu, session.cpu_seconds() - cpu_before);
    peak = std::max(peak, session.peak_rss_mib());
    session.finish();
    auto value = orvo::json::read(response);
    if (!value || !value->contains("result")) state.SkipWithError(("request failed: " + response.substr(0, 200)).c_str());
    response_bytes = response.size();
    if (const char* dir = std::getenv(SAVE_DIR_VARIABLE)) std::ofstream(std::string(dir) + "/" + name) << response;
    state.SetIterationTime(seconds);
  }
  state.counters["peak_rss_mib"] = peak;
  state.counters["cpu_s"] = cpu;
  state.counters["response_bytes"] = static_cast<double>(response_bytes);
  state.counters["lms_calls"] = static_cast<double>(lms.exchanges().size());
  std::size_t modules = 0, discussions = 0;
  for (const auto& [course, reply] : site.contents) modules = std::max(modules, reply.back()["modules"].size());
  for (const auto& [forum, reply] : site.discussions) discussions = std::max(discussions, reply["discussions"].size());
  state.counters["modules_per_reply"] = static_cast<double>(modules);
  state.counters["discussions_per_reply"] = static_cast<double>(discussions);
  state.counters["within_limit"] = peak < PEAK_LIMIT_MIB && cpu < CPU_LIMIT_SECONDS ? 1 : 0;
}

#define CONTENT_CASE(name, shape, dashboard)                                \
  void name(benchmark::State& state) {                                      \
    static TestLms lms;                                                     \
    static const RealisticSite site = served_site(lms, shape);              \
    measure(state, lms, site, dashboard, #name);                            \
  }                                                                         \
  BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)

CONTENT_CASE(BM_RefreshTinyModules, tiny_modules, true);
CONTENT_CASE(BM_RefreshTinyForumModules, tiny_forum_modules, true);
CONTENT_CASE(BM_RefreshTinyDiscussions, tiny_discussions, true);
CONTENT_CASE(BM_CourseTinyModules, tiny_modules, false);
CONTENT_CASE(BM_CourseTinyForumModules, tiny_forum_modules, false);
CONTENT_CASE(BM_CourseTinyDiscussions, tiny_discussions, false);

}  // namespace
