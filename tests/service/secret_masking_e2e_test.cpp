// LMS error texts that echo a request's own secret, through the orvo-core
// binary: whatever form the secret takes in the text, the answer shows
// "[REDACTED]" in its place. (run_process also checks every answer of the
// end-to-end tests for the secrets of its request.)
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/url/url.hpp"
#include "process_runner.hpp"
#include "support/test_lms.hpp"

namespace orvo {
namespace {

using test::Reply;
using test::TestLms;

// The login path and the two web-service functions on which the test LMS is scripted.
constexpr std::string_view LOGIN_PATH = "/login/token.php";
constexpr std::string_view SITE_INFO = "core_webservice_get_site_info";
constexpr std::string_view CALENDAR = "core_calendar_get_action_events_by_timesort";

// The ways a secret is written into a text.
struct Spellings {
  std::string raw;
  std::string form;  // the form encoder's: space as "+", upper-case hex
  std::string url;   // space as %20, lower-case hex, only unreserved bytes kept
  std::string json;  // as PHP's json_encode writes it inside a string: \/ and \uXXXX
};

Spellings spellings_of(const std::string& secret) {
  // The form spelling comes from the real encoder; substr(1) drops the one character it writes
  // before the value of an empty key.
  Spellings s{secret, url::form_urlencode({{"", secret}}).substr(1), {}, {}};
  const char* hex = "0123456789abcdef";
  for (unsigned char c : secret) {
    // Unreserved bytes stay as they are, and every other byte becomes % plus two lower-case hex
    // digits, so a space (0x20) becomes %20 and '/' becomes %2f.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      s.url += static_cast<char>(c);
    } else {
      s.url += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  const std::string quoted = Json(secret).dump(-1, ' ', true);  // \uXXXX for non-ASCII
  for (char c : quoted.substr(1, quoted.size() - 2)) {
    // A backslash goes before each slash, so '/' is written as \/.
    if (c == '/') s.json += '\\';
    s.json += c;
  }
  return s;
}

// A text with the secret in it, and the text expected once masked.
struct Form {
  std::function<std::string(const Spellings&)> text;
  std::string masked;
};

// The expected texts show that the words token and password are masked too, even inside wstoken,
// along with every spelling of the secret; the word key is kept.
const std::vector<Form>& forms() {
  // Built once and shared across every path and secret.
  static const std::vector<Form> all = {
      {[](const Spellings& s) { return "Invalid token " + s.raw; }, "Invalid [REDACTED] [REDACTED]"},
      {[](const Spellings& s) { return "token: " + s.raw; }, "[REDACTED] [REDACTED]"},
      {[](const Spellings& s) { return R"({"wstoken":")" + s.json + R"("})"; }, R"({"ws[REDACTED]":"[REDACTED]"})"},
      {[](const Spellings& s) { return "Key " + s.raw + " refused; " + s.raw + " unknown; " + s.raw + " again"; },
       "Key [REDACTED] refused; [REDACTED] unknown; [REDACTED] again"},
      {[](const Spellings& s) { return "The key '" + s.raw + "' (\"" + s.raw + "\") is not valid"; },
       "The key '[REDACTED]' (\"[REDACTED]\") is not valid"},
      {[](const Spellings& s) { return "Access denied for the key\n" + s.raw; },
       "Access denied for the key\n[REDACTED]"},
      {[](const Spellings& s) { return s.raw; }, "[REDACTED]"},
      {[](const Spellings& s) { return "password: " + s.raw; }, "[REDACTED] [REDACTED]"},
      {[](const Spellings& s) { return "Redirected to /login/index.php?next=%2F&key=" + s.form; },
       "Redirected to /login/index.php?next=%2F&key=[REDACTED]"},
      {[](const Spellings& s) { return "GET /webservice/pluginfile.php?key=" + s.url + " failed"; },
       "GET /webservice/pluginfile.php?key=[REDACTED] failed"},
      {[](const Spellings& s) { return R"({"exception":"moodle_exception","debuginfo":"key )" + s.json + R"("})"; },
       R"({"exception":"moodle_exception","debuginfo":"key [REDACTED]"})"},
  };
  return all;
}

// Builds the request through the JSON writer, so ids and params are escaped as the process reads
// them.
std::string request_line(const std::string& id, std::string_view method, const Json& params) {
  return json::to_text(Json{{"version", 4}, {"id", id}, {"method", method}, {"params", params}}) + "\n";
}

// The Moodle error reply of a web-service call that failed with `text`.
Reply invalid_token_reply(const std::string& text) {
  return Reply::json(Json{{"exception", "moodle_exception"}, {"errorcode", "invalidtoken"}, {"message", text}});
}

// One way for an LMS text to reach an answer.
struct Path {
  std::string name;
  // Scripts the LMS to answer the n-th request with the n-th text.
  std::function<void(TestLms&, const std::vector<std::string>& texts)> script;
  // The request that sends `secret`.
  std::function<Json(const std::string& secret)> params;
  std::string method;
  // The masked text as the answer shows it.
  std::function<std::string(const Json& response)> shown;
  // The text that the answer puts before the masked LMS text on this path.
  std::string prefix;
};

std::vector<Path> paths() {
  // Reads the message of an error answer, for the paths where the failure is the whole answer.
  auto error_message = [](const Json& response) { return response.at("error").at("message").get<std::string>(); };
  auto token_params = [](const std::string& secret) { return Json{{"token", secret}}; };
  // Token sign-in and capability discovery both fail at the site-information call, so they share
  // this script.
  auto site_info_fails = [](TestLms& lms, const std::vector<std::string>& texts) {
    std::vector<Reply> replies;
    for (const std::string& text : texts) replies.push_back(invalid_token_reply(text));
    lms.on_function(std::string(SITE_INFO), replies);
  };
  return {
      {"token sign-in", site_info_fails, token_params, "authenticate_with_token", error_message,
       "authentication failed: "},
      {"capability discovery", site_info_fails, token_params, "discover_capabilities", error_message,
       "authentication failed: "},
      {"password sign-in",
       [](TestLms& lms, const std::vector<std::string>& texts) {
         std::vector<Reply> replies;
         // The login path answers with an error field instead of a web-service exception, the
         // other reply shape that masking must cover.
         for (const std::string& text : texts) replies.push_back(Reply::json(Json{{"error", text}}));
         lms.on_path(std::string(LOGIN_PATH), replies);
       },
       [](const std::string& secret) { return Json{{"username", "s2041187"}, {"password", secret}}; },
       "authenticate_with_password", error_message, "authentication failed: "},
      {"dashboard failure line",
       [](TestLms& lms, const std::vector<std::string>& texts) {
         // The rest of the sample site is served, so the dashboard fails only in its calendar call
         // and reports that failure inside a successful result.
         lms.serve_sample_site();
         std::vector<Reply> replies;
         for (const std::string& text : texts) replies.push_back(invalid_token_reply(text));
         lms.on_function(std::string(CALENDAR), replies);
       },
       [](const std::string& secret) { return Json{{"token", secret}, {"sections", {"due_soon"}}}; },
       "refresh_dashboard",
       [](const Json& response) {
         const Json& result = response.at("result");
         // The failure must appear identically in the failures list and in the due_soon section's
         // error.
         EXPECT_EQ(result.at("failures").at(0), result.at("section_results").at("due_soon").at("error"));
         return result.at("failures").at(0).get<std::string>();
       },
       "Due soon: authentication failed: "},
  };
}

TEST(SecretMaskingProcess, EveryFormOfTheRequestsSecretIsMaskedOnEveryPath) {
  // A realistic secret, and one with bytes that every encoding writes differently.
  const std::vector<std::string> secrets = {"9ffca606c914a89de2adc4465b0220a3", "Hunter2Pass",
                                            "Hunter2 P/ss+\"\xc3\xa9~*"};
  for (const Path& path : paths()) {
    for (const std::string& secret : secrets) {
      SCOPED_TRACE(path.name + " with the secret " + secret);
      const Spellings spellings = spellings_of(secret);
      std::vector<std::string> texts;
      std::string input;
      // One request per form, all in one process run, each with its form's index as its id.
      for (std::size_t i = 0; i < forms().size(); ++i) {
        texts.push_back(forms()[i].text(spellings));
        input += request_line(std::to_string(i), path.method, path.params(secret));
      }
      TestLms lms;
      path.script(lms, texts);
      test::ProcessOptions options;
      options.env = lms.env();
      test::ProcessResult run = test::run_process(input, options);
      // The process must exit normally even though every request failed.
      EXPECT_EQ(0, run.status) << run.err;
      const std::vector<std::string> lines = test::split_lines(run.out);
      ASSERT_EQ(forms().size(), lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        auto response = json::read(lines[i]);
        ASSERT_TRUE(response.has_value()) << lines[i];
        // The expected text is the path's prefix followed by the form's masked text; on failure,
        // texts[i] shows what the LMS sent.
        EXPECT_EQ(path.prefix + forms()[i].masked, path.shown(*response)) << texts[i];
      }
    }
  }
}

// A secret that the process learned instead of being sent: the token returned by the login path
// must be masked, as well as the form spelling of the password.
TEST(SecretMaskingProcess, PasswordSignInMasksTheTokenTheLmsGaveIt) {
  const std::string password = "Hunter2 P/ss+\"\xc3\xa9~*";
  const std::string lms_token = "0d1f3e5a7c9e1b3d5f7a9c9f2c4e6a8b";
  const Spellings password_spellings = spellings_of(password);
  TestLms lms;
  lms.on_path(std::string(LOGIN_PATH), Reply::json(Json{{"token", lms_token}}));
  lms.on_function(std::string(SITE_INFO),
                  invalid_token_reply("Key " + lms_token + " was issued for " + password_spellings.form));
  const std::string input =
      request_line("p", "authenticate_with_password", {{"username", "s2041187"}, {"password", password}});
  test::ProcessOptions options;
  options.env = lms.env();
  test::ProcessResult run = test::run_process(input, options);
  auto response = json::read(run.out);
  ASSERT_TRUE(response.has_value()) << run.out;
  EXPECT_EQ((Json{{"code", "authentication_failed"},
                  {"message", "authentication failed: Key [REDACTED] was issued for [REDACTED]"}}),
            response->at("error"));
  // The second exchange, the site-information call, carried the LMS's token, so the masked token
  // is the one actually in use.
  EXPECT_EQ(lms_token, lms.exchanges().at(1).param("wstoken"));
}

}  // namespace
}  // namespace orvo
