// The test LMS checked against curl, so that later tests can rely on it.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/json/writer.hpp"
#include "support/test_lms.hpp"

namespace orvo::test {
namespace {

struct CurlResult {
  int status = -1;
  std::string output;
};

// Runs curl through the test proxy with the test CA; output is the body
// followed by the status code.
CurlResult curl(const TestLms& lms, const std::string& proxy, const std::string& url, const std::string& form) {
  std::string command = "curl -s --noproxy '' --cacert '" + lms.ca_file() + "' --proxy '" + proxy + "' -w '\\n%{http_code}' --data '" + form + "' '" + url + "' 2>&1";
  CurlResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

TEST(TestLms, ServesScriptedFunctionsThroughTheProxyUnderTheOriginName) {
  TestLms lms;
  lms.on_function("core_webservice_get_site_info", Reply::json(Json{{"userid", 2187}}));
  lms.on(Match::for_function("core_webservice_get_site_info").param("moodlewsrestformat", "xml"),
         Reply::text(400, "no xml"));

  CurlResult result = curl(lms, lms.proxy().url(), lms.origin_url("/webservice/rest/server.php"),
                           "wstoken=abc&wsfunction=core_webservice_get_site_info&moodlewsrestformat=json");

  EXPECT_EQ(0, result.status);
  EXPECT_EQ("{\"userid\":2187}\n200", result.output);
  ASSERT_EQ(1u, lms.exchanges().size());
  Exchange exchange = lms.exchanges()[0];
  EXPECT_EQ("/webservice/rest/server.php", exchange.path);
  EXPECT_EQ((NameValues{{"wstoken", "abc"}, {"wsfunction", "core_webservice_get_site_info"},
                        {"moodlewsrestformat", "json"}}),
            exchange.form);
  EXPECT_EQ(1u, lms.count_function("core_webservice_get_site_info"));
  ASSERT_EQ(1u, lms.proxy().connect_requests().size());
  EXPECT_EQ(origin_host() + ":443", lms.proxy().connect_requests()[0].target);
}

TEST(TestLms, AnswersTheMostSpecificRuleAndRepeatsTheLastReplyOfASequence) {
  TestLms lms;
  lms.on_function("f", {Reply::text(503, "busy"), Reply::text(200, "ok")});
  lms.on(Match::for_function("f").param("x", "1"), Reply::text(200, "one"));

  std::string url = lms.origin_url("/webservice/rest/server.php");
  EXPECT_EQ("busy\n503", curl(lms, lms.proxy().url(), url, "wsfunction=f").output);
  EXPECT_EQ("one\n200", curl(lms, lms.proxy().url(), url, "wsfunction=f&x=1").output);
  EXPECT_EQ("ok\n200", curl(lms, lms.proxy().url(), url, "wsfunction=f").output);
  EXPECT_EQ("ok\n200", curl(lms, lms.proxy().url(), url, "wsfunction=f").output);
  EXPECT_EQ("no reply scripted\n\n404", curl(lms, lms.proxy().url(), url, "wsfunction=g").output);
  EXPECT_EQ(4u, lms.count_function("f"));
}

TEST(TestLms, ChunksDecodeAndSampleRepliesLoad) {
  TestLms lms;
  lms.on_path("/login/token.php", Reply::sample("login_token_success").chunked(7));
  CurlResult result = curl(lms, lms.proxy().url(), lms.origin_url("/login/token.php"), "username=a&password=b");
  EXPECT_EQ(json::to_text(sample_reply("login_token_success")) + "\n200", result.output);
}

TEST(TestLms, ProxyDemandsCredentialsWhenTold) {
  TestLms lms;
  lms.on_path("/", Reply::text(200, "hi"));
  lms.proxy().require_credentials("ann", "secret");
  EXPECT_NE(0, curl(lms, lms.proxy().url(), lms.origin_url("/"), "a=b").status);
  EXPECT_EQ("hi\n200", curl(lms, lms.proxy().url_with_user_info("ann:secret"), lms.origin_url("/"), "a=b").output);
}

TEST(TestLms, ShiftTimesMovesOnlyNonZeroTimeFields) {
  Json value = {{"timestart", SAMPLE_NOW}, {"duedate", 0}, {"id", SAMPLE_NOW},
                {"events", Json::array({Json{{"timesort", 100}}})}};
  shift_times(value, 50);
  EXPECT_EQ((Json{{"timestart", SAMPLE_NOW + 50}, {"duedate", 0}, {"id", SAMPLE_NOW},
                  {"events", Json::array({Json{{"timesort", 150}}})}}),
            value);
}

}  // namespace
}  // namespace orvo::test
