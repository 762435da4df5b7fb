#include <gtest/gtest.h>

#include <limits>

#include "platform/json/writer.hpp"

namespace orvo {
namespace {

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, json::to_text(Json(c.input))) << c.input;
    EXPECT_EQ(c.expected.size(), json::size(Json(c.input)));
  }
}

TEST(JsonWriter, WritesDoublesInShortestRoundTripForm) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {4.0, "4.0"},
      {0.1, "0.1"},
      {1700000000.0, "1700000000.0"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "10000000000000000.0"},
      {1.5e16, "15000000000000000.0"},
      {1e17, "1e17"},
      {1e21, "1e21"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, json::to_text(Json(c.value))) << c.expected;
    EXPECT_EQ(c.expected.size(), json::size(Json(c.value)));
    EXPECT_EQ(c.value, Json::parse(c.expected).get<double>()) << c.expected;
  }
}

TEST(JsonWriter, WritesIntegersInDecimal) {
  EXPECT_EQ("18446744073709551615", json::to_text(Json(std::numeric_limits<std::uint64_t>::max())));
  EXPECT_EQ("-9223372036854775808", json::to_text(Json(std::numeric_limits<std::int64_t>::min())));
  EXPECT_EQ("0", json::to_text(Json(0)));
}

TEST(JsonWriter, WritesObjectKeysInByteOrderCompactly) {
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = Json::array({true, nullptr, "x"});
  value["\xc3\xa9"] = Json::object();
  value["B"] = false;
  const std::string expected = "{\"B\":false,\"a\":[true,null,\"x\"],\"b\":1,\"\xc3\xa9\":{}}";
  EXPECT_EQ(expected, json::to_text(value));
  EXPECT_EQ(expected.size(), json::size(value));
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
  std::string out;
  auto error = json::write(Json(std::numeric_limits<double>::infinity()), out);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ("cannot write a non-finite number", *error);
  std::optional<std::string> size_error;
  json::size(Json::array({std::numeric_limits<double>::quiet_NaN()}), &size_error);
  EXPECT_TRUE(size_error.has_value());
}

}  // namespace
}  // namespace orvo
