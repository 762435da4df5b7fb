// Proxy variables: which one wins, what a proxy URL gives, and NO_PROXY.
#include <string>

#include <gtest/gtest.h>

#include "platform/http/proxy_settings.hpp"
#include "support/name_values.hpp"

namespace orvo::http {
namespace {

Expected<ProxySettings, HttpError> settings_from(const test::NameValues& variables) {
  return proxy_settings_from([&](const char* name) { return test::first_value(variables, name); });
}

TEST(ProxySettings, TheFirstNonEmptyVariableWinsUpperCaseFirst) {
  struct Case {
    test::NameValues variables;
    std::optional<std::string> identity;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "http://upper:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}}, "http://lower:2"},
      {{{"ALL_PROXY", "http://all:3"}, {"https_proxy", "http://lower:2"}}, "http://lower:2"},
      {{{"ALL_PROXY", "https://all:3"}, {"all_proxy", "http://lower-all:4"}}, "https://all:3"},
      {{{"all_proxy", "http://lower-all:4"}}, "http://lower-all:4"},
      {{{"HTTP_PROXY", "http://plain-only:5"}}, std::nullopt},
      {{{"HTTPS_PROXY", "http://p"}}, "http://p:80"},
      {{{"HTTPS_PROXY", "https://p/"}}, "https://p:443"},
      {{{"HTTPS_PROXY", "HTTP://[::1]:8080/path"}}, "http://[::1]:8080"},
  };
  for (const Case& c : cases) {
    auto settings = settings_from(c.variables);
    ASSERT_TRUE(settings) << settings.error().text;
    std::optional<std::string> identity;
    if (settings->proxy) identity = settings->proxy->identity();
    EXPECT_EQ(c.identity, identity) << (c.variables.empty() ? "" : c.variables[0].second);
  }
}

TEST(ProxySettings, UserInfoBecomesBasicAuthorisation) {
  struct Case {
    const char* url;
    std::optional<std::string> authorization;
  };
  const Case cases[] = {
      {"http://proxy:3128", std::nullopt},
      {"http://ann:secret@proxy:3128", "Basic YW5uOnNlY3JldA=="},
      {"http://ann@proxy:3128", "Basic YW5uOg=="},
      {"http://ann%40campus:p%3Ass@proxy:3128", "Basic YW5uQGNhbXB1czpwOnNz"},
  };
  for (const Case& c : cases) {
    auto settings = settings_from({{"HTTPS_PROXY", c.url}});
    ASSERT_TRUE(settings) << c.url;
    EXPECT_EQ(c.authorization, settings->proxy->authorization) << c.url;
    EXPECT_EQ("http://proxy:3128", settings->proxy->identity()) << c.url;
  }
}

TEST(ProxySettings, UnusableProxyUrlsAreErrorsThatNameOnlyTheVariable) {
  struct Case {
    const char* name;
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", "socks5://ann:secret@proxy:1080", "proxy variable HTTPS_PROXY names an unsupported proxy scheme"},
      {"https_proxy", "proxy.campus:3128", "proxy variable https_proxy names an unsupported proxy scheme"},
      {"ALL_PROXY", "10.0.0.1:3128", "proxy variable ALL_PROXY is not a valid URL"},
      {"all_proxy", "http://ann:secret@[::1", "proxy variable all_proxy is not a valid URL"},
      {"HTTPS_PROXY", "file:///tmp/secret", "proxy variable HTTPS_PROXY names an unsupported proxy scheme"},
  };
  for (const Case& c : cases) {
    auto settings = settings_from({{c.name, c.value}});
    ASSERT_FALSE(settings) << c.value;
    EXPECT_EQ(c.text, settings.error().text);
    EXPECT_FALSE(settings.error().timeout);
  }
}

TEST(ProxySettings, NoProxyChoosesDirectConnections) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"", "lms.quorin.example", false},
      {"*", "lms.quorin.example", true},
      {"quorin.example", "lms.quorin.example", true},
      {"quorin.example", "quorin.example", true},
      {".quorin.example", "quorin.example", true},
      {".quorin.example", "lms.quorin.example", true},
      {"QUORIN.example", "lms.quorin.example", true},
      {"orin.example", "lms.quorin.example", false},
      {"lms.quorin.example:8443", "lms.quorin.example", true},
      {"other.example, lms.quorin.example", "lms.quorin.example", true},
      {" other.example ,,lms.quorin.example ", "lms.quorin.example", true},
      {"other.example", "lms.quorin.example", false},
      {"*.quorin.example", "lms.quorin.example", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3:80", "10.1.2.3", true},
      {"10.0.0.0/8", "10.200.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.4.0/22", "192.168.7.255", true},
      {"192.168.4.0/22", "192.168.8.0", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/8", "lms.quorin.example", false},
      {"::1", "[::1]", true},
      {"[::1]:443", "[::1]", true},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"10.0.0.0/8", "[::ffff:a00:1]", false},
      {"10.0.0.0/40", "10.0.0.1", false},
  };
  for (const Case& c : cases) {
    auto settings = settings_from({{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", c.no_proxy}});
    ASSERT_TRUE(settings);
    EXPECT_EQ(c.direct, settings->proxy_for(c.host) == nullptr) << c.no_proxy << " / " << c.host;
  }
}

TEST(ProxySettings, UpperCaseNoProxyWinsAndNoProxyAloneChangesNothing) {
  auto both = settings_from({{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}});
  ASSERT_TRUE(both);
  EXPECT_EQ(nullptr, both->proxy_for("a.example"));
  EXPECT_NE(nullptr, both->proxy_for("b.example"));

  auto alone = settings_from({{"no_proxy", "*"}});
  ASSERT_TRUE(alone);
  EXPECT_EQ(nullptr, alone->proxy_for("a.example"));
  EXPECT_FALSE(alone->proxy.has_value());
}

}  // namespace
}  // namespace orvo::http
