/*
 * Checks how MoodleClient::resolve_destination maps link text. Text that lands on the fixed LMS
 * origin becomes {"url": normalised absolute URL}, and anything else, including unparsable text,
 * gets the outside_origin error. The client is built without an HTTP client, since resolving makes
 * no call. The last test checks url::Origin comparison as used for redirects.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "client/moodle_client.hpp"

namespace orvo {
namespace {

const std::string ORIGIN(FIXED_LMS_ORIGIN);
const std::string HOST = ORIGIN.substr(std::string("https://").size());

std::string upper(std::string text) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class ResolveDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    auto base = url::Url::parse(ORIGIN);
    ASSERT_TRUE(base.has_value());
    // Resolution makes no LMS call, so no HTTP client is needed.
    auto created = MoodleClient::create_with(*base, nullptr);
    ASSERT_TRUE(created.has_value());
    client_ = std::move(created).value();
  }
  std::unique_ptr<MoodleClient> client_;
};

TEST_F(ResolveDestination, ResolvesLinksOnTheOriginToNormalisedAbsoluteUrls) {
  // When the origin has no explicit port, the third case adds :443 to check that the default port
  // is dropped.
  const bool has_port = HOST.find(':') != std::string::npos;
  struct Case {
    std::string destination;
    std::string expected_url;
  };
  // Relative, empty and blank text resolve against the origin root. User info is kept, so in
  // evil.example@HOST the host is still HOST. Backslashes act as slashes, tabs and newlines are
  // removed, and spaces are percent-encoded.
  const Case cases[] = {
      {"/mod/assign/view.php?id=7", ORIGIN + "/mod/assign/view.php?id=7"},
      {"mod/forum/view.php?id=3", ORIGIN + "/mod/forum/view.php?id=3"},
      {upper(ORIGIN) + (has_port ? "" : ":443") + "/a/../b", ORIGIN + "/b"},
      {"   ", ORIGIN + "/"},
      {"", ORIGIN + "/"},
      {"?id=4", ORIGIN + "/?id=4"},
      {"#top", ORIGIN + "/#top"},
      {"https://student@" + HOST + "/x#part", "https://student@" + HOST + "/x#part"},
      {"https://evil.example@" + HOST + "/", "https://evil.example@" + HOST + "/"},
      {"//" + HOST + "/x", ORIGIN + "/x"},
      {"\\\\" + HOST + "\\x\\..\\y", ORIGIN + "/y"},
      {" \t" + ORIGIN + "/a\nb\r ", ORIGIN + "/ab"},
      {ORIGIN + "/a b?c d#e f", ORIGIN + "/a%20b?c%20d#e%20f"},
      // A blob: URL carries the origin of the URL inside it.
      {"blob:" + ORIGIN + "/5c1e", "blob:" + ORIGIN + "/5c1e"},
  };
  for (const Case& c : cases) {
    auto resolved = client_->resolve_destination(c.destination);
    ASSERT_TRUE(resolved.has_value()) << c.destination << ": " << resolved.error().to_string();
    EXPECT_EQ(Json({{"url", c.expected_url}}), *resolved) << c.destination;
  }
}

TEST_F(ResolveDestination, RefusesEveryOtherOriginAndUnparsableText) {
  // This is a port the origin does not use: 444 when HOST has a port, otherwise 8443.
  const std::string other_port = HOST.find(':') != std::string::npos ? "https://" + HOST.substr(0, HOST.find(':')) + ":444"
                                                                      : ORIGIN + ":8443";
  // All of these give the same error: another scheme, port or host, a host with a trailing dot,
  // user info that hides another host, a blob: around an http URL, opaque origins, and text that
  // does not parse.
  const std::string refused[] = {
      "http://" + HOST + "/x",
      other_port + "/x",
      "wss://" + HOST + "/",
      "//evil.example/x",
      "https://" + HOST + ".evil.example/",
      "https://" + HOST + "@evil.example/",
      "https://" + HOST + "./",
      "javascript:alert(1)",
      "data:text/html,x",
      "mailto:someone@" + HOST,
      "file:///etc/passwd",
      "blob:http://" + HOST + "/x",
      "blob:null/x",
      "https://[::1/",
      "https://" + HOST + ":99999/",
      "http:",
  };
  for (const std::string& destination : refused) {
    auto resolved = client_->resolve_destination(destination);
    // resolved->dump() is only evaluated when the assertion fails, that is, when a value exists.
    ASSERT_FALSE(resolved.has_value()) << destination << " gave " << resolved->dump();
    EXPECT_EQ(CoreError::outside_origin(), resolved.error()) << destination;
    EXPECT_EQ("destination is outside the Quorin LMS origin", resolved.error().to_string());
    EXPECT_EQ("invalid_input", resolved.error().wire_code());
  }
}

TEST(RedirectOrigin, ComparesTuplesAndNeverMatchesOpaqueOrigins) {
  auto origin_of = [](std::string_view text) {
    auto parsed = url::Url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed->origin();
  };
  const url::Origin lms = origin_of(ORIGIN + "/");
  EXPECT_EQ(ORIGIN, lms.serialize());
  // Scheme and host compare without regard to case, and a blob: URL takes the origin of the URL
  // inside it.
  EXPECT_TRUE(lms.same_origin(origin_of(upper(ORIGIN) + "/login/token.php?x")));
  EXPECT_TRUE(lms.same_origin(origin_of("blob:" + ORIGIN + "/x")));
  EXPECT_FALSE(lms.same_origin(origin_of("http://" + HOST + "/")));
  EXPECT_FALSE(lms.same_origin(origin_of("https://other.example/")));
  const url::Origin opaque = origin_of("data:,x");
  EXPECT_EQ("null", opaque.serialize());
  // An opaque origin serialises as "null" and matches nothing, not even itself.
  EXPECT_FALSE(opaque.same_origin(opaque));
  EXPECT_FALSE(lms.same_origin(opaque));
}

}  // namespace
}  // namespace orvo
