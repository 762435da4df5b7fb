#include <gtest/gtest.h>

#include <string>

#include "platform/url/url.hpp"

namespace orvo::url {
namespace {

TEST(UrlOrigin, SerialisesTuplesAndOpaqueOrigins) {
  struct Case {
    std::string url;
    std::string origin;
  };
  const Case cases[] = {
      {"https://LMS.quorin.example:443/x", "https://lms.quorin.example"},
      {"https://lms.quorin.example:8443/x", "https://lms.quorin.example:8443"},
      {"https://u:p@h/x", "https://h"},
      {"http://h:80/", "http://h"},
      {"ws://h:81/", "ws://h:81"},
      {"wss://h/", "wss://h"},
      {"ftp://h/", "ftp://h"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://0x7f.1/", "http://127.0.0.1"},
      {"https://fa\xC3\x9F.example/", "https://xn--fa-hia.example"},
      {"blob:https://h:443/uuid", "https://h"},
      {"blob:http://h:8080/uuid", "http://h:8080"},
      {"blob:ftp://h/uuid", "null"},
      {"blob:blob:https://h/uuid", "null"},
      {"blob:/uuid", "null"},
      {"file:///C:/x", "null"},
      {"file://h/x", "null"},
      {"sc://h:80/", "null"},
      {"javascript:alert(1)", "null"},
      {"data:,x", "null"},
      {"mailto:a@h", "null"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(c.origin, url->origin().serialize()) << c.url;
    EXPECT_EQ(c.origin == "null", url->origin().opaque) << c.url;
  }
}

TEST(UrlOrigin, SameOriginComparesSchemeHostAndPort) {
  auto origin = [](std::string_view text) { return Url::parse(text).value().origin(); };
  EXPECT_TRUE(origin("https://h/a").same_origin(origin("HTTPS://H:443/b?c#d")));
  EXPECT_TRUE(origin("https://h/").same_origin(origin("blob:https://h/x")));
  EXPECT_FALSE(origin("https://h/").same_origin(origin("http://h/")));
  EXPECT_FALSE(origin("https://h/").same_origin(origin("https://h:444/")));
  EXPECT_FALSE(origin("https://h/").same_origin(origin("https://h./")));
  EXPECT_FALSE(origin("https://h/").same_origin(origin("wss://h/")));
  EXPECT_FALSE(origin("sc://h/").same_origin(origin("sc://h/")));
  EXPECT_FALSE(origin("file:///x").same_origin(origin("file:///x")));
}

TEST(FormUrlencode, EncodesEverythingButAlphanumericsAndAsteriskHyphenDotUnderscore) {
  EXPECT_EQ("", form_urlencode({}));
  EXPECT_EQ("a=1&b=", form_urlencode({{"a", "1"}, {"b", ""}}));
  EXPECT_EQ("wsfunction=core_webservice_get_site_info&moodlewsrestformat=json",
            form_urlencode({{"wsfunction", "core_webservice_get_site_info"}, {"moodlewsrestformat", "json"}}));
  EXPECT_EQ("courseids%5B0%5D=7", form_urlencode({{"courseids[0]", "7"}}));
  EXPECT_EQ("p=a+b++c%2B%26%3D%25%21%27%28%29%7E*-._",
            form_urlencode({{"p", "a b  c+&=%!'()~*-._"}}));
  EXPECT_EQ("q=%C3%A9%E2%82%AC%00%0A", form_urlencode({{"q", std::string("\xC3\xA9\xE2\x82\xAC\0\n", 7)}}));
  EXPECT_EQ("+=%2F%3F%23", form_urlencode({{" ", "/?#"}}));
}

}  // namespace
}  // namespace orvo::url
