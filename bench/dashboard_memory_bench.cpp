// Peak resident memory and CPU time of orvo-core on LMS replies up to the
// 2 MiB reply limit. Each request should stay under 256 MiB and 5 s of CPU.
//
// - Two refreshes of the realistic site: every reply just under the limit, and
//   every heavy course's grade report just under it with the smallest items.
// - BM_HostileReply/<case>: one request (a refresh or a course view) in a fresh
//   process while some replies, or all of them, are filled with small records
//   (hostile_replies.hpp). The answer may be a result or an error line (some
//   give "response exceeds 2097152 byte limit"); the label tells which.
// - BM_RefreshTimeLimit: a refresh whose course list and calendar are both
//   filled, timed until its answer, given up after 70 s.
//
// ORVO_BENCH_SAVE_DIR=<dir> writes each case's response line to <dir>/<case>.json
// (bench/normalise_clock_readings.sh <dir> makes copies without clock readings);
// ORVO_BENCH_SITE_NOW=<unix seconds> builds the realistic site at that time
// (default: now), so that another binary can be given the same replies.
// One case: --benchmark_filter=BM_HostileReply/calendar_empty_events

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hostile_replies.hpp"
#include "platform/json/reader.hpp"
#include "support/realistic_site.hpp"
#include "view_replies.hpp"
#include "view_session.hpp"

namespace {

using orvo::test::RealisticSite;
using orvo::test::TestLms;

using orvo::bench::REPLY_LIMIT_BYTES;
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

// --- Hostile replies ---

using orvo::bench::Record;
using orvo::test::Match;
using orvo::test::Reply;

// Longer than any request's own time limit (45 s for a refresh) and the time
// the process may take to give up on one.
constexpr std::chrono::seconds ANSWER_WAIT{70};

const std::string FN_SITE_INFO = "core_webservice_get_site_info";
const std::string FN_COURSES = "core_enrol_get_users_courses";
const std::string FN_CALENDAR = "core_calendar_get_action_events_by_timesort";
const std::string FN_NOTIFICATIONS = "message_popup_get_popup_notifications";
const std::string FN_CONVERSATIONS = "core_message_get_conversations";
const std::string FN_ASSIGNMENTS = "mod_assign_get_assignments";
const std::string FN_GRADES = "gradereport_user_get_grade_items";
const std::string FN_CONTENTS = "core_course_get_contents";
const std::string FN_DISCUSSIONS = "mod_forum_get_forum_discussions_paginated";  // the realistic site is a 4.x site
const std::string FN_SUBMISSION = "mod_assign_get_submission_status";

// The time base of the realistic site: ORVO_BENCH_SITE_NOW when set, else now.
std::int64_t site_now() {
  static const std::int64_t now = [] {
    const char* fixed = std::getenv("ORVO_BENCH_SITE_NOW");
    const std::int64_t value = fixed ? std::stoll(fixed) : orvo::test::unix_time_now();
    std::fprintf(stderr, "realistic site built at ORVO_BENCH_SITE_NOW=%lld\n", static_cast<long long>(value));
    return value;
  }();
  return now;
}

// One list of one function's reply filled with records (hostile_replies.hpp).
struct HostileReply {
  std::string function;
  std::string pointer;
  Record record;
};

// What the case asks: a refresh of every section; a refresh of announcements
// only (on the realistic site the only refresh whose 32 calls reach the forum
// calls); or the course view of the first enrolled course.
enum class View { dashboard, announcements, course };

struct HostileCase {
  std::string name;
  View view;
  bool normal_elsewhere;  // the realistic site answers every function not in `replies`
  std::vector<HostileReply> replies;
};

// Course modules of one forum (33 bytes each with the comma, so about 63k fill a reply).
const Record FORUM_MODULES = orvo::bench::same_records(R"({"modname":"forum","instance":1})");

// The replies of the four calls of a refresh's first stage.
const std::vector<HostileReply> FIRST_STAGE = {
    {FN_CALENDAR, "/events", orvo::bench::id_records()},
    {FN_NOTIFICATIONS, "/notifications", orvo::bench::id_records()},
    {FN_ASSIGNMENTS, "/courses/0/assignments", orvo::bench::id_records()},
    {FN_CONVERSATIONS, "/conversations", orvo::bench::id_records()},
};

std::vector<HostileReply> every_reply() {
  std::vector<HostileReply> replies = FIRST_STAGE;
  replies.insert(replies.end(), {
                                    {FN_SITE_INFO, "/functions/-", orvo::bench::same_records("{}")},
                                    {FN_COURSES, "", orvo::bench::id_records()},
                                    {FN_GRADES, "/usergrades/0/gradeitems", orvo::bench::id_records()},
                                    {FN_CONTENTS, "/0/modules", FORUM_MODULES},
                                    {FN_DISCUSSIONS, "/discussions", orvo::bench::id_records()},
                                    {FN_SUBMISSION, "/lastattempt/submission/plugins/0/fileareas/0/files",
                                     orvo::bench::same_records("{}")},
                                });
  return replies;
}

std::vector<HostileCase> hostile_cases() {
  using namespace orvo::bench;
  const Record empty = same_records("{}");
  return {
      {"calendar_empty_events", View::dashboard, true, {{FN_CALENDAR, "/events", empty}}},
      {"calendar_id_events", View::dashboard, true, {{FN_CALENDAR, "/events", id_records()}}},
      {"notifications_tiny", View::dashboard, true, {{FN_NOTIFICATIONS, "/notifications", id_records()}}},
      {"conversations_tiny", View::dashboard, true, {{FN_CONVERSATIONS, "/conversations", id_records()}}},
      {"assignments_tiny", View::dashboard, true, {{FN_ASSIGNMENTS, "/courses/0/assignments", id_records()}}},
      {"discussions_tiny_dashboard", View::announcements, true, {{FN_DISCUSSIONS, "/discussions", id_records()}}},
      {"discussions_tiny_course", View::course, true, {{FN_DISCUSSIONS, "/discussions", id_records()}}},
      {"contents_tiny_modules", View::dashboard, true, {{FN_CONTENTS, "/0/modules", empty}}},
      {"contents_forum_modules", View::dashboard, true, {{FN_CONTENTS, "/0/modules", FORUM_MODULES}}},
      {"courses_ids", View::dashboard, true, {{FN_COURSES, "", id_records()}}},
      {"nested_events", View::dashboard, true, {{FN_CALENDAR, "/events", nested_records()}}},
      {"nested_courses", View::dashboard, true, {{FN_COURSES, "", nested_records()}}},
      {"nested_assignments", View::dashboard, true, {{FN_ASSIGNMENTS, "/courses/0/assignments", nested_records()}}},
      {"first_stage_hostile", View::dashboard, true, FIRST_STAGE},
      {"refresh_every_reply_hostile", View::dashboard, false, every_reply()},
      {"course_every_reply_hostile", View::course, false, every_reply()},
  };
}

// Serves `hostile` for every call of its function: alongside the realistic
// site, also in place of its rules for single courses, forums or assignments.
// Returns the number of records filled in.
std::size_t serve_hostile(TestLms& lms, const RealisticSite& site, const HostileReply& hostile, bool normal_elsewhere) {
  orvo::bench::FilledReply filled = orvo::bench::filled_reply(site, hostile.function, hostile.pointer, hostile.record);
  const Reply reply = Reply::json_text(std::move(filled.text));
  lms.on_function(hostile.function, reply);
  if (!normal_elsewhere) return filled.records;
  auto shadow = [&](const char* param, const auto& by_key) {
    for (const auto& entry : by_key) {
      lms.on(Match::for_function(hostile.function).param(param, std::to_string(entry.first)), reply);
    }
  };
  if (hostile.function == FN_GRADES) shadow("courseid", site.grades);
  if (hostile.function == FN_CONTENTS) shadow("courseid", site.contents);
  if (hostile.function == FN_DISCUSSIONS) shadow("forumid", site.discussions);
  if (hostile.function == FN_SUBMISSION) shadow("assignid", site.submission_statuses);
  return filled.records;
}

// The realistic site answers every assignments call with all its courses'
// assignments; a course view of `course_id` gets only that course's, as Moodle
// answers it (else their submission statuses would spend the view's 12 calls).
void serve_course_assignments(TestLms& lms, const RealisticSite& site, std::int64_t course_id) {
  orvo::Json reply = site.assignments;
  orvo::Json& courses = reply["courses"];
  courses.erase(std::remove_if(courses.begin(), courses.end(),
                               [course_id](const orvo::Json& course) { return course["id"] != course_id; }),
                courses.end());
  lms.on(Match::for_function(FN_ASSIGNMENTS).param("courseids[0]", std::to_string(course_id)), Reply::json(reply));
}

// One request in a fresh process, and what it cost.
struct Outcome {
  std::optional<std::string> response;  // none: no answer within ANSWER_WAIT
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_rss_mib = 0;
  orvo::bench::SessionEnd end;
};

Outcome run_request(const TestLms& lms, const std::string& line) {
  orvo::bench::ViewSession session(lms);
  session.request(orvo::bench::hello_line());  // the process is up
  Outcome outcome;
  const double cpu_before = session.cpu_seconds();
  outcome.response = session.request_within(line, ANSWER_WAIT, &outcome.seconds);
  outcome.cpu_seconds = session.cpu_seconds() - cpu_before;
  outcome.peak_rss_mib = session.peak_rss_mib();
  outcome.end = session.finish(!outcome.response);
  return outcome;
}

// "result", "error <code>: <message>", or what is wrong with the response.
// The first is true for a result or an error line.
std::pair<bool, std::string> answer_kind(const Outcome& outcome) {
  if (!outcome.response && outcome.seconds >= static_cast<double>(ANSWER_WAIT.count())) {
    return {false, "no answer within " + std::to_string(ANSWER_WAIT.count()) + " s (then killed)"};
  }
  if (!outcome.response) {
    return {false, "no answer: output closed (exit status " + std::to_string(outcome.end.status) + ", signal " +
                       std::to_string(outcome.end.signal) + ")"};
  }
  // The library's parser, which takes responses nested deeper than the LMS replies may be.
  const orvo::Json value = orvo::Json::parse(*outcome.response, nullptr, false);
  if (!value.is_object()) return {false, "not a JSON object"};
  if (auto result = value.find("result"); result != value.end() && result->is_object() && !value.contains("error")) {
    return {true, "result"};
  }
  auto error = value.find("error");
  if (error == value.end() || !error->is_object() || !error->value("code", orvo::Json()).is_string() ||
      !error->value("message", orvo::Json()).is_string()) {
    return {false, "neither a result nor an error"};
  }
  return {true, "error " + (*error)["code"].get<std::string>() + ": " + (*error)["message"].get<std::string>().substr(0, 80)};
}

// Counters and label of one case; the response goes to ORVO_BENCH_SAVE_DIR when set.
void report(benchmark::State& state, const std::string& name, const Outcome& outcome, bool answer_required) {
  if (const char* dir = std::getenv("ORVO_BENCH_SAVE_DIR"); dir && outcome.response) {
    std::ofstream(std::string(dir) + "/" + name + ".json") << *outcome.response << '\n';
  }
  const auto [well_formed, kind] = answer_kind(outcome);
  state.counters["peak_rss_mib"] = outcome.peak_rss_mib;
  state.counters["cpu_s"] = outcome.cpu_seconds;
  state.counters["answer_s"] = outcome.seconds;
  state.counters["response_bytes"] = outcome.response ? static_cast<double>(outcome.response->size()) : 0;
  state.counters["result"] = kind == "result" ? 1 : 0;
  state.counters["byte_limit_error"] = kind.find("exceeds " + std::to_string(REPLY_LIMIT_BYTES) + " byte limit") != std::string::npos ? 1 : 0;
  state.counters["within_limit"] =
      well_formed && outcome.peak_rss_mib < PEAK_LIMIT_MIB && outcome.cpu_seconds < CPU_LIMIT_SECONDS ? 1 : 0;
  state.SetLabel(kind);
  std::fprintf(stderr, "%s: %s, peak %.1f MiB, CPU %.2f s, %.2f s\n", name.c_str(), kind.c_str(),
               outcome.peak_rss_mib, outcome.cpu_seconds, outcome.seconds);
  if (answer_required && !well_formed) state.SkipWithError((name + ": " + kind).c_str());
}

void measure_hostile(benchmark::State& state, const HostileCase& hostile) {
  TestLms lms;
  const RealisticSite site = RealisticSite::build(site_now());
  const std::int64_t course_id = site.visible_course_ids().front();
  if (hostile.normal_elsewhere) {
    site.serve(lms);
    if (hostile.view == View::course) serve_course_assignments(lms, site, course_id);
  }
  std::size_t records = 0;
  for (const HostileReply& reply : hostile.replies) {
    records = std::max(records, serve_hostile(lms, site, reply, hostile.normal_elsewhere));
  }
  const std::string line = hostile.view == View::dashboard       ? orvo::bench::refresh_line("r")
                           : hostile.view == View::announcements ? orvo::bench::refresh_line("r", R"(["announcements"])")
                                                                 : orvo::bench::course_line("c", course_id);
  for (auto _ : state) {
    const Outcome outcome = run_request(lms, line);
    state.SetIterationTime(outcome.seconds);
    report(state, hostile.name, outcome, true);
  }
  state.counters["records"] = static_cast<double>(records);
}

const bool hostile_cases_registered = [] {
  for (const HostileCase& hostile : hostile_cases()) {
    benchmark::RegisterBenchmark(("BM_HostileReply/" + hostile.name).c_str(),
                                 [hostile](benchmark::State& state) { measure_hostile(state, hostile); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

// A course list filled with {"id":N} (N from 2) and a calendar filled with
// events of course 1, which is not in it: a refresh that must still answer
// within its 45 s. The time until the answer, or "no answer" after 70 s.
void BM_RefreshTimeLimit(benchmark::State& state) {
  constexpr std::int64_t FOREIGN_COURSE = 1;
  TestLms lms;
  const RealisticSite site = RealisticSite::build(site_now());
  site.serve(lms);
  serve_hostile(lms, site, {FN_COURSES, "", orvo::bench::id_records(FOREIGN_COURSE + 1)}, true);
  serve_hostile(lms, site,
                {FN_CALENDAR, "/events",
                 orvo::bench::same_records("{\"courseid\":" + std::to_string(FOREIGN_COURSE) + "}")},
                true);
  for (auto _ : state) {
    const Outcome outcome = run_request(lms, orvo::bench::refresh_line("r"));
    state.SetIterationTime(outcome.seconds);
    report(state, "refresh_time_limit", outcome, false);
  }
}
BENCHMARK(BM_RefreshTimeLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
