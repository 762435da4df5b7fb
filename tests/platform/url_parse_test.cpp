#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/json/writer.hpp"
#include "platform/url/url.hpp"

namespace orvo::url {
namespace {

struct Case {
  std::string input;
  std::optional<std::string> expected_href;  // none: the parser refuses
  std::string base = {};
};

std::string shown(const std::string& text) { return json::to_text(Json(text)); }

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::optional<Url> base;
    if (!c.base.empty()) {
      auto parsed_base = Url::parse(c.base);
      ASSERT_TRUE(parsed_base.has_value()) << c.base;
      base = *parsed_base;
    }
    auto parsed = Url::parse(c.input, base ? &*base : nullptr);
    if (!c.expected_href) {
      EXPECT_FALSE(parsed.has_value()) << shown(c.input) << " parsed as " << parsed->href();
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << shown(c.input) << ": " << parsed.error();
    EXPECT_EQ(*c.expected_href, parsed->href()) << shown(c.input) << " base " << c.base;
    // The serialisation is a fixed point of the parser.
    auto again = Url::parse(parsed->href());
    ASSERT_TRUE(again.has_value()) << parsed->href();
    EXPECT_EQ(parsed->href(), again->href());
  }
}

TEST(UrlParse, NormalisesSchemeHostPortAndDotSegments) {
  expect_cases({
      {"HTTPS://LMS.Quorin.EXAMPLE:443/a/../b", "https://lms.quorin.example/b"},
      {"https://lms.quorin.example", "https://lms.quorin.example/"},
      {"https://lms.quorin.example:0443/", "https://lms.quorin.example/"},
      {"https://lms.quorin.example:8443", "https://lms.quorin.example:8443/"},
      {"http://h:80/", "http://h/"},
      {"ws://h:80/", "ws://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"sc://h:80/", "sc://h:80/"},
      {"https://h:/x", "https://h/x"},
      {"https://h:65535/", "https://h:65535/"},
      {"https://h:65536/", std::nullopt},
      {"https://h:99999999999999999999/", std::nullopt},
      {"https://h:8a/", std::nullopt},
      {"https://h/a/./b/../../c", "https://h/c"},
      {"https://h/a/%2e/b/%2E%2e/c", "https://h/a/c"},
      {"https://h/a/.%2E/b", "https://h/b"},
      {"https://h/a/..", "https://h/"},
      {"https://h/a/.", "https://h/a/"},
      {"https://h/../../x", "https://h/x"},
      {"https://h/a/.b/../c", "https://h/a/c"},
      {"https://h/a/.../b", "https://h/a/.../b"},
      {"https:\\\\h\\a\\..\\b", "https://h/b"},
      {"sc://h/a\\b", "sc://h/a\\b"},
      {"sc://h\\a", std::nullopt},
  });
}

TEST(UrlParse, StripsSurroundingControlsAndDropsTabsAndLineBreaks) {
  expect_cases({
      {"  \x01https://h/x\x1F  ", "https://h/x"},
      {"ht\ttp\ns://h/a\r\nb", "https://h/ab"},
      {"https://h/a b", "https://h/a%20b"},
      {"https://h/abcdefgh\tijklmnop\nq\x01r", "https://h/abcdefghijklmnopq%01r"},
      {"https://h/abcdefghijklmnop\xC3\xA9", "https://h/abcdefghijklmnop%C3%A9"},
      {"   ", std::nullopt},
      {"   ", "https://h/p?q", "https://h/p?q#f"},
  });
}

TEST(UrlParse, ResolvesRelativeReferencesAgainstABase) {
  const std::string base = "https://lms.quorin.example/mod/forum/discuss.php?d=5#p1";
  expect_cases({
      {"/mod/assign/view.php?id=7", "https://lms.quorin.example/mod/assign/view.php?id=7", base},
      {"view.php?id=3", "https://lms.quorin.example/mod/forum/view.php?id=3", base},
      {"../../x", "https://lms.quorin.example/x", base},
      {"?d=6", "https://lms.quorin.example/mod/forum/discuss.php?d=6", base},
      {"#p2", "https://lms.quorin.example/mod/forum/discuss.php?d=5#p2", base},
      {"", "https://lms.quorin.example/mod/forum/discuss.php?d=5", base},
      {"//other.example/x", "https://other.example/x", base},
      {"\\\\other.example\\x", "https://other.example/x", base},
      {"https:x", "https://lms.quorin.example/mod/forum/x", base},
      {"http:x", "http://x/", base},
      {"sc:x", "sc:x", base},
      {"/x", std::nullopt},
      {"x", std::nullopt, "mailto:a@b"},
      {"#f", "mailto:a@b?s#f", "mailto:a@b?s#g"},
      {"../b", "sc://h/b", "sc://h/a/c"},
      {"x", "sc:/x", "sc:/a"},
  });
}

TEST(UrlParse, KeepsUserInfoPercentEncoded) {
  expect_cases({
      {"https://user:pass@h/", "https://user:pass@h/"},
      {"https://user:@h/", "https://user@h/"},
      {"https://:pass@h/", "https://:pass@h/"},
      {"https://@h/", "https://h/"},
      {"https://a@b@h/", "https://a%40b@h/"},
      {"https://a:b:c@h/", "https://a:b%3Ac@h/"},
      {"https://us er:p^ss@h/", "https://us%20er:p%5Ess@h/"},
      {"https://h@evil.example/", "https://h@evil.example/"},
      {"https://user@/x", std::nullopt},
      {"sc://a:b@/", std::nullopt},
  });
}

TEST(UrlParse, EncodesEachComponentWithItsOwnSet) {
  expect_cases({
      {"https://h/a b\"<>`{}|^'", "https://h/a%20b%22%3C%3E%60%7B%7D|^'"},
      {"https://h/?a b\"<>`{}'", "https://h/?a%20b%22%3C%3E`{}%27"},
      {"sc://h/?a'b", "sc://h/?a'b"},
      {"https://h/#a b\"<>`{}'#", "https://h/#a%20b%22%3C%3E%60{}'#"},
      {"https://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "https://h/%C3%A9?%C3%A9#%C3%A9"},
      {"https://h/%zz%2f", "https://h/%zz%2f"},
      {"https://h/\x7F", "https://h/%7F"},
      // Invalid UTF-8 counts as U+FFFD, one for each maximal subpart of a sequence.
      {"https://h/\xFF", "https://h/%EF%BF%BD"},
      {"https://h/\xE2\x82x\xF0\x9F\x98", "https://h/%EF%BF%BDx%EF%BF%BD"},
      {"https://h/\xED\xA0\x80", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
  });
}

TEST(UrlParse, KeepsOpaquePathsOfNonSpecialSchemes) {
  expect_cases({
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"JavaScript:alert(1)", "javascript:alert(1)"},
      {"mailto:a@b.example?subject=x y", "mailto:a@b.example?subject=x%20y"},
      {"data:text/html,<b>\xC3\xA9</b>", "data:text/html,<b>%C3%A9</b>"},
      {"data:a b  ?x", "data:a b  ?x"},
      {"sc:", "sc:"},
      {"1a:x", std::nullopt},
      {"sc://", "sc://"},
      {"sc:/.//x", "sc:/.//x"},
      {"sc:/..//x", "sc:/.//x"},
      {"sc://h/..", "sc://h/"},
      {"sc://a b/", std::nullopt},
      {"sc://\xC3\xB1/", "sc://%C3%B1/"},
  });
}

TEST(UrlParse, ParsesFileUrlsWithWindowsDriveLetters) {
  expect_cases({
      {"file:///C:/x", "file:///C:/x"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://C|/x", "file:///C:/x"},
      {"file:C|/a", "file:///C:/a"},
      {"file:///C:/../..", "file:///C:/"},
      {"file:///c:x/../../b", "file:///b"},
      {"file://localhost/x", "file:///x"},
      {"file://host/C:/x", "file://host/C:/x"},
      {"file:///x/../..", "file:///"},
      {"file:", "file:///"},
      {"file://[::1]/x", "file://[::1]/x"},
      {"file://a:80/", std::nullopt},
      {"d.txt", "file:///C:/a/d.txt", "file:///C:/a/b"},
      {"/d.txt", "file:///C:/d.txt", "file:///C:/a/b"},
      {"D|/x", "file:///D:/x", "file:///C:/a/b"},
      {"..", "file:///C:/", "file:///C:/a"},
      {"file:?q", "file:///C:/a/b?q", "file:///C:/a/b?r"},
  });
}

TEST(UrlParse, ReadsComponents) {
  auto url = Url::parse("https://user:pa%20ss@LMS.quorin.example:8443/a/b?q=1&r#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ("https", url->scheme());
  EXPECT_EQ("user", url->username());
  EXPECT_EQ("pa%20ss", url->password());
  EXPECT_EQ("lms.quorin.example", url->host());
  EXPECT_TRUE(url->has_host());
  EXPECT_EQ(std::optional<std::uint16_t>(8443), url->port());
  EXPECT_EQ(std::optional<std::uint16_t>(8443), url->port_or_default());
  EXPECT_EQ("/a/b", url->pathname());
  EXPECT_EQ("?q=1&r", url->search());
  EXPECT_EQ("q=1&r", url->query());
  EXPECT_EQ("#frag", url->hash());
  EXPECT_EQ("/a/b?q=1&r", url->request_target());
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());

  auto plain = Url::parse("https://h/x?");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::nullopt, plain->port());
  EXPECT_EQ(std::optional<std::uint16_t>(443), plain->port_or_default());
  EXPECT_TRUE(plain->has_query());
  EXPECT_EQ("", plain->search());
  EXPECT_EQ("/x?", plain->request_target());
  EXPECT_EQ("", plain->hash());

  auto opaque = Url::parse("mailto:a@b#x");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ("a@b", opaque->pathname());
  EXPECT_EQ(std::nullopt, opaque->port_or_default());
  EXPECT_EQ("#x", opaque->hash());
}

TEST(UrlParse, ExplainsFailures) {
  EXPECT_EQ("invalid URL: relative reference without a base", Url::parse("/x").error());
  EXPECT_EQ("invalid URL: port out of range", Url::parse("https://h:70000/").error());
  EXPECT_EQ("invalid URL: host missing", Url::parse("https:///").error());
  EXPECT_EQ("invalid URL: forbidden character in domain", Url::parse("https://a%25b/").error());
}

}  // namespace
}  // namespace orvo::url
