#include <gtest/gtest.h>

#include "protocol/core_error.hpp"
#include "protocol/redact.hpp"
#include "protocol/secrets.hpp"

namespace orvo {
namespace {

// A password with bytes that every encoding writes differently: a space, a
// slash, a plus, a quotation mark, a backslash and a non-ASCII letter.
const std::string PASSWORD = "Hunter2 P/ss+\"\\\xc3\xa9";

TEST(RequestSecrets, MasksEachSecretHoweverItIsWritten) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"login failed for " + PASSWORD + ".", "login failed for [REDACTED]."},
      // The form encoder: space as "+", upper-case hex, "*-._" and alphanumerics kept.
      {"body=Hunter2+P%2Fss%2B%22%5C%C3%A9&x=1", "body=[REDACTED]&x=1"},
      // Space as %20, lower-case hex, some bytes left unencoded.
      {"next=Hunter2%20P/ss%2b%22%5c%c3%a9", "next=[REDACTED]"},
      // JSON-escaped: \" and \\ always, \/ and \u00e9 as PHP writes them, a mix.
      {R"({"error":"Hunter2 P\/ss+\"\\\u00e9"})", R"({"error":"[REDACTED]"})"},
      {"{\"error\":\"Hunter2 P/ss+\\\"\\\\\xc3\xa9\"}", R"({"error":"[REDACTED]"})"},
      {R"(\u0048unter2\u0020P\/ss\u002b\"\\\u00E9)", "[REDACTED]"},
      // Three occurrences, quoted, parenthesised, on the next line, back to back.
      {"'" + PASSWORD + "' (" + PASSWORD + ")\n" + PASSWORD + PASSWORD,
       "'[REDACTED]' ([REDACTED])\n[REDACTED][REDACTED]"},
      // A near miss, and an escape that decodes to something else, stay.
      {"Hunter2 P/ss+\"\\e", "Hunter2 P/ss+\"\\e"},
      {"Hunter2+P%2Fss%2B%22%5C%C3%A8", "Hunter2+P%2Fss%2B%22%5C%C3%A8"},
      {"", ""},
  };
  const RequestSecrets secrets{PASSWORD};
  for (const Case& c : cases) EXPECT_EQ(c.expected, secrets.mask(c.text)) << c.text;
}

TEST(RequestSecrets, OverlapsMergeAndMarksStayWhole) {
  struct Case {
    RequestSecrets secrets;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {{"abab"}, "xababab y", "x[REDACTED] y"},
      {{"pass1234", "1234word"}, "pass1234word", "[REDACTED]"},
      {{"\xf0\x9f\x98\x80key"}, R"(key=\ud83d\ude00key!)", "key=[REDACTED]!"},
      {{"\xf0\x9f\x98\x80key"}, R"(\ud83d lone\ude00key)", R"(\ud83d lone\ude00key)"},
      // A secret inside a mark is not masked again, so masking twice changes nothing.
      {{"REDACTED"}, "[REDACTED] REDACTED", "[REDACTED] [REDACTED]"},
      // Shorter than four bytes: left to the credential words.
      {{"abc", "", "x y"}, "abc abcabc x y", "abc abcabc x y"},
      {{}, "Hunter2Pass", "Hunter2Pass"},
  };
  for (const Case& c : cases) {
    const std::string once = c.secrets.mask(c.text);
    EXPECT_EQ(c.expected, once) << c.text;
    EXPECT_EQ(once, c.secrets.mask(once)) << c.text;
  }
}

TEST(RequestSecrets, SecretsAreMaskedBeforeTheCredentialWords) {
  // A password holding a credential word is masked whole, not cut at the word.
  const RequestSecrets secrets{"MyPassword123!", "9f2c4e6a8b0d1f3e"};
  EXPECT_EQ("Invalid login for [REDACTED]", redact("Invalid login for MyPassword123!", secrets));
  EXPECT_EQ("Invalid [REDACTED] [REDACTED] - [REDACTED] [REDACTED]",
            redact("Invalid token 9f2c4e6a8b0d1f3e - password MyPassword123!", secrets));
  // The keyword rule alone is unchanged.
  EXPECT_EQ("invalid request: [REDACTED] is required", redact("invalid request: token is required", RequestSecrets{}));
}

TEST(CoreErrorMasked, MasksTheTextAndKeepsTheVariant) {
  const RequestSecrets secrets{"9f2c4e6a8b0d1f3e"};
  EXPECT_EQ(CoreError::network_failed("reset after [REDACTED]"),
            CoreError::network_failed("reset after 9f2c4e6a8b0d1f3e").masked(secrets));
  EXPECT_EQ(CoreError::timeout(), CoreError::timeout().masked(secrets));
}

}  // namespace
}  // namespace orvo
