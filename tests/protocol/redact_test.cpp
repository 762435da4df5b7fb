/*
 * Tests two things: how credential words are masked in free text, and how CoreError values become
 * wire error envelopes. redact replaces the first occurrence of each of token, password and
 * wstoken with [REDACTED]. Matching ignores ASCII case and works even inside a longer word, and
 * the mask can swallow characters attached after the word. error_response maps each CoreError kind
 * to a wire code and a prefixed message, then masks again.
 */
#include <gtest/gtest.h>

#include "service/error_response.hpp"
#include "protocol/redact.hpp"

namespace orvo {
namespace {

TEST(Redact, MasksTheFirstOccurrenceOfEachCredentialWord) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Worked cases: in "wstoken missing", the first match of token lies inside wstoken, so only
  // those five letters go and wstoken no longer occurs. In "token a wstoken b", token matches at
  // the start, leaving the later wstoken to be masked whole. The mask runs over an attached s,
  // commas, and an =value, even across a tab. It stops at a space before a plain word, at &, at a
  // quote, or at a newline.
  const Case cases[] = {
      {"invalid request: token is required", "invalid request: [REDACTED] is required"},
      {"invalid request: username and password are required", "invalid request: username and [REDACTED] are required"},
      {"Token expired", "[REDACTED] expired"},
      {"the tokens were refused", "the [REDACTED] were refused"},
      {"wstoken missing", "ws[REDACTED] missing"},
      {"token token", "[REDACTED] token"},
      {"token a wstoken b", "[REDACTED] a [REDACTED] b"},
      {"token, password, wstoken", "[REDACTED] [REDACTED] [REDACTED]"},
      {"a&token&b", "a&[REDACTED]&b"},
      {"TOKEN", "[REDACTED]"},
      {"no credentials here", "no credentials here"},
      {"", ""},
      {"first line\ntoken=abc\tdef\nrest", "first line\n[REDACTED]\nrest"},
      {"x=\"PassWord=1;2,3\" y", "x=\"[REDACTED]\" y"},
      {"t\xc3\xb6ken", "t\xc3\xb6ken"},  // non-ASCII look-alike letters are not folded
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, redact(c.text)) << c.text;
}

TEST(ErrorResponse, GivesTheWireCodeAndTheMaskedMessage) {
  struct Case {
    CoreError error;
    std::string code;
    std::string message;
  };
  // outside_origin shares invalid_input's wire code but has its own message. timeout, rate_limited
  // and service_unavailable carry no text. An empty detail still leaves the prefix and its
  // trailing space.
  const Case cases[] = {
      {CoreError::outside_origin(), "invalid_input", "destination is outside the Quorin LMS origin"},
      {CoreError::timeout(), "timeout", "request timed out"},
      {CoreError::invalid_input("token is required"), "invalid_input", "invalid request: [REDACTED] is required"},
      {CoreError::invalid_input(""), "invalid_input", "invalid request: "},
      {CoreError::authentication_failed("x"), "authentication_failed", "authentication failed: x"},
      {CoreError::network_failed("reset"), "network_failed", "network request failed: reset"},
      {CoreError::rate_limited(), "rate_limited", "LMS rate limit reached"},
      {CoreError::service_unavailable(), "service_unavailable", "LMS service unavailable"},
      {CoreError::invalid_response("bad"), "invalid_response", "invalid Moodle response: bad"},
      {CoreError::unsupported("y"), "unsupported", "unsupported by this LMS: y"},
  };
  for (const Case& c : cases) {
    Response response = error_response("req-1", c.error, {});
    EXPECT_EQ("req-1", response.id);
    EXPECT_FALSE(response.result.has_value());
    ASSERT_TRUE(response.error.has_value());
    EXPECT_EQ(c.code, response.error->code);
    EXPECT_EQ(c.message, response.error->message);
  }
}

TEST(CoreErrorFromHttp, TimeoutDropsTheTextAndOtherErrorsAreMasked) {
  // A timeout-flagged HTTP error collapses to the bare timeout, so its text never reaches the
  // message. An unflagged error becomes NetworkFailed with its text masked.
  EXPECT_EQ(CoreError::timeout(), CoreError::from_http_error({"connect timed out to token host", true}));
  CoreError error = CoreError::from_http_error({"proxy said token=abc was bad", false});
  EXPECT_EQ(CoreError::Kind::NetworkFailed, error.kind());
  EXPECT_EQ("network request failed: proxy said [REDACTED] was bad", error.to_string());
}

TEST(ErrorResponse, MasksASecondOccurrenceLeftByTheFirstPass) {
  // from_http_error masks once, so only the first token goes. error_response masks again, and the
  // second occurrence, now the first one left, is caught there.
  CoreError error = CoreError::from_http_error({"token one token two", false});
  EXPECT_EQ("network request failed: [REDACTED] one token two", error.to_string());
  EXPECT_EQ("network request failed: [REDACTED] one [REDACTED] two", error_response("", error, {}).error->message);
}

}  // namespace
}  // namespace orvo
