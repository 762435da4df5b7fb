/*
 * Tests destination, which turns a record's link into the path and query on FIXED_LMS_ORIGIN, or
 * into an empty string. All cases are built from that origin constant, so they hold for whatever
 * origin is set. They cover normalising links (letter case, default port, dot segments, fragments,
 * user info, percent-encoding, surrounding whitespace), rejecting other origins and links that are
 * not hierarchical, and which record key supplies the link.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "assembly/record_link.hpp"
#include "client/moodle_client.hpp"

namespace orvo {
namespace {

const std::string ORIGIN(FIXED_LMS_ORIGIN);

// ASCII upper-casing shows that scheme and host are matched without regard to case.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(Destination, KeepsPathAndQueryOfLinksOnTheFixedOrigin) {
  // Searching from index 6 skips the colon after the scheme, so a hit means the origin already
  // names a port and ":443" must not be added.
  const bool has_port = ORIGIN.find(':', 6) != std::string::npos;
  struct Case {
    std::string link;
    std::string expected;
  };
  const Case cases[] = {
      {ORIGIN + "/mod/assign/view.php?id=7", "/mod/assign/view.php?id=7"},
      {ORIGIN + (has_port ? "" : ":443") + "/mod/page/view.php?id=3#section", "/mod/page/view.php?id=3"},
      {upper(ORIGIN) + "/a/./b/../c", "/a/c"},
      {ORIGIN, "/"},
      {ORIGIN + "/x?", "/x?"},
      {ORIGIN + "/x?#frag", "/x?"},
      {"https://user:secret@" + ORIGIN.substr(8) + "/x", "/x"},
      {ORIGIN + "/pluginfile.php/1/Week 1.pdf", "/pluginfile.php/1/Week%201.pdf"},
      {ORIGIN + "/%2e%2E/x", "/x"},
      {"  " + ORIGIN + "/x\n", "/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, destination(Json{{"url", c.link}})) << c.link;
  }
}

TEST(Destination, GivesNothingForOtherOriginsRelativeLinksAndOpaqueOrigins) {
  const std::string host = ORIGIN.substr(8);
  // Builds the same host on a different port, whether or not the origin names one.
  const std::string other_port =
      host.find(':') != std::string::npos ? "https://" + host.substr(0, host.find(':')) + ":444" : ORIGIN + ":8443";
  const std::string links[] = {
      other_port + "/x",
      "http://" + host + "/x",
      "https://other.example/x",
      "/mod/page/view.php?id=3",
      "mod/page/view.php",
      "//" + host + "/x",
      "mailto:someone@" + host,
      "javascript:alert(1)",
      "blob:" + ORIGIN + "/uuid",  // its origin matches, but its path is not a site path
      "",
      "https://[::1",
  };
  for (const std::string& link : links) {
    EXPECT_EQ("", destination(Json{{"url", link}})) << link;
  }
}

// Keys are read in the order url, contexturl, fileurl, contenturl. "link" is not one of them, and
// records that are not objects give nothing.
TEST(Destination, TakesTheFirstLinkKeyTheRecordHolds) {
  const std::string on_origin = ORIGIN + "/mod/forum/discuss.php?d=9";
  EXPECT_EQ("/mod/forum/discuss.php?d=9", destination(Json{{"contexturl", on_origin}}));
  EXPECT_EQ("/mod/forum/discuss.php?d=9", destination(Json{{"fileurl", on_origin}, {"contenturl", "x"}}));
  EXPECT_EQ("/mod/forum/discuss.php?d=9", destination(Json{{"contenturl", on_origin}}));
  // The first present key decides, even when its value is unusable.
  EXPECT_EQ("", destination(Json{{"url", nullptr}, {"contexturl", on_origin}}));
  EXPECT_EQ("", destination(Json{{"url", 7}, {"contexturl", on_origin}}));
  EXPECT_EQ("", destination(Json{{"contexturl", "https://other.example/"}, {"fileurl", on_origin}}));
  EXPECT_EQ("", destination(Json{{"link", on_origin}}));
  EXPECT_EQ("", destination(Json::array({on_origin})));
  EXPECT_EQ("", destination(Json(on_origin)));
}

}  // namespace
}  // namespace orvo
