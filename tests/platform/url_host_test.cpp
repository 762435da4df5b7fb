#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/json/writer.hpp"
#include "platform/url/url.hpp"

namespace orvo::url {
namespace {

struct HostCase {
  std::string host;                      // as written after "https://"
  std::optional<std::string> expected;   // serialised host; none: refused
};

void expect_hosts(const std::vector<HostCase>& cases, std::string_view scheme = "https") {
  for (const HostCase& c : cases) {
    auto parsed = Url::parse(std::string(scheme) + "://" + c.host + "/");
    if (!c.expected) {
      EXPECT_FALSE(parsed.has_value()) << json::to_text(Json(c.host)) << " gave " << parsed->host();
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << json::to_text(Json(c.host)) << ": " << parsed.error();
    EXPECT_EQ(*c.expected, parsed->host()) << json::to_text(Json(c.host));
  }
}

TEST(UrlHost, MapsDomainsToAsciiByUts46NonTransitional) {
  expect_hosts({
      {"LMS.Quorin.Example", "lms.quorin.example"},
      {"fa\xC3\x9F.example", "xn--fa-hia.example"},                // ß kept, not mapped to ss
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"%C3%A9.example", "xn--9ca.example"},                       // percent-decoded first
      {"a\xE3\x80\x82" "b", "a.b"},                                // ideographic full stop
      {"a\xEF\xBC\x8E" "b", "a.b"},                                // fullwidth full stop
      {"\xE2\x84\xAA.example", "k.example"},                       // Kelvin sign
      {"a\xC2\xAD" "b", "ab"},                                     // soft hyphen is ignored
      {"\xC2\xAD", std::nullopt},                                  // ... and leaves nothing
      {"xn--fa-hia.example", "xn--fa-hia.example"},
      {"xn--a.example", std::nullopt},                             // invalid Punycode
      {"xn--", std::nullopt},
      {"-a-.example", "-a-.example"},                              // hyphens are not checked
      {"ab--cd.example", "ab--cd.example"},
      {"a_b", "a_b"},
      {"a..b", "a..b"},
      {"a.", "a."},
      {"x\xE2\x80\x8D.com", std::nullopt},                         // ZWJ without context
      {"%ff.example", std::nullopt},                               // not UTF-8
      {"%zz.example", std::nullopt},                               // "%" is forbidden
      {"a%2Fb", std::nullopt},
      {"a b", std::nullopt},
      {"a<b", std::nullopt},
      {"a^b", std::nullopt},
      {"a%00b", std::nullopt},
      {"a\x7F" "b", std::nullopt},
      {"\xEF\xBC\x8F", std::nullopt},                              // fullwidth solidus maps to "/"
      // The Bidi rule: a label may not start with an Arabic-Indic digit, and
      // a left-to-right label may not hold one.
      {"\xD9\xA1.\xD9\xA2", std::nullopt},
      {"a.\xD9\xA1", std::nullopt},
      {"\xD8\xA7\xD9\xA1.example", "xn--mgb0j.example"},
  });
}

TEST(UrlHost, RefusesDomainsTooLongToMapButKeepsLongAsciiOnes) {
  std::string mapped_4096;
  while (mapped_4096.size() + 3 <= 4096) mapped_4096 += "\xC3\xA9.";
  mapped_4096.resize(4096, 'a');
  std::string mapped_4097 = mapped_4096 + "a";
  EXPECT_TRUE(Url::parse("https://" + mapped_4096 + "/").has_value());
  EXPECT_EQ("invalid URL: domain cannot be mapped to ASCII", Url::parse("https://" + mapped_4097 + "/").error());
  const std::string ascii(100000, 'a');
  auto long_ascii = Url::parse("https://" + ascii + "/");
  ASSERT_TRUE(long_ascii.has_value());
  EXPECT_EQ(ascii, long_ascii->host());
}

TEST(UrlHost, ParsesIpv4InEveryFormTheStandardAccepts) {
  expect_hosts({
      {"127.0.0.1", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7F000001", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"127.0.1", "127.0.0.1"},
      {"1.2.3.4.", "1.2.3.4"},
      {"0x", "0.0.0.0"},
      {"1.0x", "1.0.0.0"},
      {"4294967295", "255.255.255.255"},
      {"%30x7f.1", "127.0.0.1"},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "127.0.0.1"},  // fullwidth digits
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4..", "1.2.3.4.."},  // the last label is empty: a domain
      {"256.0.0.1", std::nullopt},
      {"1.16777216", std::nullopt},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"09.1.2.3", std::nullopt},
      {"1..2", std::nullopt},
      {"999999999999999999999", std::nullopt},
      // A domain whose last label is a number must be an address.
      {"foo.09", std::nullopt},
      {"foo.0x4", std::nullopt},
      {"foo.1.2", std::nullopt},
      {"foo.0xg", "foo.0xg"},
      {"1.2.3.a", "1.2.3.a"},
  });
  // Non-special hosts are opaque: no address parsing.
  expect_hosts({{"0x7f.1", "0x7f.1"}}, "sc");
}

TEST(UrlHost, ParsesIpv6AndCompressesOnOutput) {
  expect_hosts({
      {"[::1]", "[::1]"},
      {"[::]", "[::]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:0:0:1:0:0:0]", "[1::1:0:0:0]"},
      {"[0:1:0:0:1:0:0:0]", "[0:1:0:0:1::]"},
      {"[1:0::]", "[1::]"},
      {"[1:0:1:0:1:0:1:0]", "[1:0:1:0:1:0:1:0]"},
      {"[ABCD::EF]", "[abcd::ef]"},
      {"[::ffff:1.2.3.4]", "[::ffff:102:304]"},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
      {"[1:2:3:4:5:6:7:1.2.3.4]", std::nullopt},
      {"[::1.2.3]", std::nullopt},
      {"[::1.2.3.4.5]", std::nullopt},
      {"[::01.2.3.4]", std::nullopt},
      {"[::256.2.3.4]", std::nullopt},
      {"[:1]", std::nullopt},
      {"[1:]", std::nullopt},
      {"[1::2::3]", std::nullopt},
      {"[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"[1:2:3:4:5:6:7]", std::nullopt},
      {"[12345::]", std::nullopt},
      {"[g::]", std::nullopt},
      {"[]", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
  });
  expect_hosts({{"[::1]", "[::1]"}, {"[::1", std::nullopt}}, "sc");
}

}  // namespace
}  // namespace orvo::url
