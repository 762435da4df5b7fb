// Requests whose LMS never answers, through a build of orvo-core whose time
// limits are divided by ORVO_TEST_TIME_LIMIT_DIVISOR: each is answered with the
// loop's time-out error once its limit passes, never with what its cancelled
// LMS calls made of the abandonment.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "process_runner.hpp"
#include "service/request_loop.hpp"
#include "support/test_lms.hpp"

namespace orvo {
namespace {

using test::Match;
using test::Reply;
using test::TestLms;
using Clock = std::chrono::steady_clock;

constexpr const char* TOKEN = "4f2a9c6e81d34b7fa0c5e9d2b1a7c3e8";
constexpr std::string_view SITE_INFO = "core_webservice_get_site_info";
constexpr std::string_view GRADE_ITEMS = "gradereport_user_get_grade_items";
// The four calls of the dashboard's first stage; with all of them hanging, no later stage may
// start.
const char* const FIRST_STAGE_FUNCTIONS[] = {"core_calendar_get_action_events_by_timesort",
                                             "message_popup_get_popup_notifications", "mod_assign_get_assignments",
                                             "core_message_get_conversations"};
// The HTTP client's own limit of one exchange: a process still running this
// long would have waited for its exchanges instead of abandoning them.
constexpr std::chrono::seconds EXCHANGE_TIME_LIMIT{20};

// An empty-object reply held back for an hour, far past every limit, so only the loop's time-out
// can end the request.
Reply never_answers() { return Reply::json(Json::object()).after(std::chrono::hours(1)); }

Json request(std::string id, std::string_view method, Json params) {
  return {{"version", 4}, {"id", std::move(id)}, {"method", method}, {"params", std::move(params)}};
}

// The exact answer the loop writes on a time-out, carrying the request's id.
Json time_limit_error(const std::string& id) {
  return {{"version", 4},
          {"id", id},
          {"error", {{"code", "timeout"}, {"message", std::string(TIME_LIMIT_MESSAGE)}}}};
}

struct Case {
  std::string name;
  Json request;
  Method method;
  std::function<void(TestLms&)> script;
  // What the LMS must have seen by the end; empty: nothing checked.
  std::function<void(const TestLms&)> check;
  // A request sent after the one that times out, answered from the LMS with a result.
  bool follow_up = false;
};

struct Outcome {
  std::vector<Json> responses;
  // Wall time of the whole process run, used to show the time-out came neither early nor only
  // after the exchange limit.
  Clock::duration elapsed;
};

Outcome run_case(const Case& c, TestLms& lms) {
  c.script(lms);
  std::string input = json::to_text(c.request) + "\n";
  // The follow-up token sign-in is answered from the served site and shows that the process still
  // works after abandoning the first request.
  if (c.follow_up) input += json::to_text(request("next", "authenticate_with_token", {{"token", TOKEN}})) + "\n";
  test::ProcessOptions options;
  // The short-limits build, so each case ends after a fraction of the normal limits.
  options.binary = ORVO_SHORT_LIMITS_BINARY;
  options.env = lms.env();
  const Clock::time_point start = Clock::now();
  test::ProcessResult run = test::run_process(input, options);
  Outcome outcome{{}, Clock::now() - start};
  EXPECT_EQ(0, run.status) << c.name << ": " << run.err;
  for (const std::string& line : test::split_lines(run.out)) {
    auto value = json::read(line);
    EXPECT_TRUE(value.has_value()) << c.name << ": " << line;
    if (value) outcome.responses.push_back(std::move(value).value());
  }
  return outcome;
}

void serve_everything_but(TestLms& lms, std::vector<std::string_view> hanging) {
  lms.serve_sample_site();
  // Each listed function is scripted to hang on top of the sample site's replies.
  for (std::string_view function : hanging) lms.on_function(std::string(function), never_answers());
}

TEST(TimeLimitProcess, EveryLmsMethodPastItsLimitAnswersTimeout) {
  const Json course = {{"token", TOKEN}, {"course_id", 101}};
  const Json refresh = {{"token", TOKEN}};
  // Every exchange hangs, so the request times out at its first LMS call.
  auto hang_all = [](TestLms& lms) { lms.on(Match::any(), never_answers()); };
  const std::vector<Case> cases = {
      {"password sign-in", request("p", "authenticate_with_password", {{"username", "ana"}, {"password", "Hunter2Pass"}}),
       Method::AuthenticateWithPassword, hang_all, {}},
      {"token sign-in", request("t", "authenticate_with_token", {{"token", TOKEN}}), Method::AuthenticateWithToken,
       hang_all, {}},
      {"capability discovery", request("d", "discover_capabilities", {{"token", TOKEN}}),
       Method::DiscoverCapabilities, hang_all, {}},
      {"course view, site information", request("c", "load_course", course), Method::LoadCourse, hang_all, {}},
      {"course view, its own calls",
       request("c2", "load_course", {{"token", TOKEN}, {"course_id", 101}}), Method::LoadCourse,
       [](TestLms& lms) { serve_everything_but(lms, {"mod_assign_get_assignments"}); },
       [](const TestLms& lms) { EXPECT_EQ(1u, lms.count_function("mod_assign_get_assignments")); }, true},
      {"dashboard, site information", request("r", "refresh_dashboard", refresh), Method::RefreshDashboard, hang_all,
       {}},
      {"dashboard, all four first-stage calls in flight", request("r2", "refresh_dashboard", refresh),
       Method::RefreshDashboard,
       [](TestLms& lms) {
         serve_everything_but(lms, {std::begin(FIRST_STAGE_FUNCTIONS), std::end(FIRST_STAGE_FUNCTIONS)});
       },
       [](const TestLms& lms) {
         for (const char* function : FIRST_STAGE_FUNCTIONS) EXPECT_EQ(1u, lms.count_function(function)) << function;
         // At least four exchanges were open at once, so the first-stage calls were in flight
         // together, and no later-stage call ever started.
         EXPECT_LE(4u, lms.max_in_flight());
         EXPECT_EQ(0u, lms.count_function("mod_assign_get_submission_status"));
         EXPECT_EQ(0u, lms.count_function(GRADE_ITEMS));
       },
       true},
      {"dashboard, four grade calls in flight",
       request("r3", "refresh_dashboard", {{"token", TOKEN}, {"sections", {"grades", "resources"}}}),
       Method::RefreshDashboard, [](TestLms& lms) { serve_everything_but(lms, {GRADE_ITEMS}); },
       [](const TestLms& lms) {
         // Exactly four grade-item calls were made, at least four were in flight together, and
         // course contents were never requested.
         EXPECT_EQ(4u, lms.count_function(GRADE_ITEMS));
         EXPECT_LE(4u, lms.max_in_flight());
         EXPECT_EQ(0u, lms.count_function("core_course_get_contents"));
       },
       true},
  };

  // The cases run side by side, each with its own LMS and process.
  std::vector<std::unique_ptr<TestLms>> sites;
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) {
    sites.push_back(std::make_unique<TestLms>());
    // Each case runs on its own thread. The TestLms is held through unique_ptr, so adding to sites
    // never moves a site that a running case is using.
    runs.push_back(std::async(std::launch::async, run_case, std::cref(c), std::ref(*sites.back())));
  }
  // The same division the short-limits build applies, so for_method gives the limit that process
  // actually used.
  const TimeLimits limits = TimeLimits{}.divided_by(ORVO_TEST_TIME_LIMIT_DIVISOR);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Outcome outcome = runs[i].get();
    // Only cases with a follow-up get two answers; the timed-out request gets exactly one.
    ASSERT_EQ(c.follow_up ? 2u : 1u, outcome.responses.size());
    EXPECT_EQ(time_limit_error(c.request.at("id")), outcome.responses[0]);
    if (c.follow_up) {
      // The follow-up's account id comes back in a normal result, so it was served after the
      // abandonment.
      EXPECT_EQ(Json(2187), outcome.responses[1].at("result").at("account_id")) << outcome.responses[1];
    }
    // At least the method's limit shows the time-out was not early. Under EXCHANGE_TIME_LIMIT
    // shows the process abandoned its exchanges instead of waiting them out.
    EXPECT_GE(outcome.elapsed, limits.for_method(c.method));
    EXPECT_LT(outcome.elapsed, EXCHANGE_TIME_LIMIT);
    // The LMS-side checks run only after get returns, once the process has exited.
    if (c.check) c.check(*sites[i]);
  }
}

}  // namespace
}  // namespace orvo
