// The direct reader against the library's parser: on every text, read() must
// give what read_by_library() gives, the same value with the same value types
// (unsigned, signed, double, down to the sign of a zero) or the same failure
// description.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/json/direct_reader.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace orvo {
namespace {

// Equal values of equal types all the way down; doubles bit for bit.
bool identical(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !identical(*x, *y)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!identical(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

::testing::AssertionResult reads_alike(const std::string& text) {
  auto direct = json::read(text);
  auto library = json::read_by_library(text);
  if (direct.has_value() != library.has_value()) {
    return ::testing::AssertionFailure() << "one side fails on " << text.substr(0, 120) << ": "
                                         << (direct ? library.error() : direct.error());
  }
  if (!direct) {
    if (direct.error() == library.error()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << direct.error() << " | " << library.error();
  }
  if (identical(*direct, *library)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "values differ for " << text.substr(0, 120) << ": "
                                       << json::to_text(*direct).substr(0, 120);
}

TEST(JsonDirectReader, ReadsNumbersAsTheLibraryDoes) {
  const char* numbers[] = {
      "0", "-0", "1", "-1", "0.0", "-0.0", "1e0", "1E+2", "1e-2", "2.5", "-2.5e-3",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "-18446744073709551616", "123456789012345678901234567890",
      "1e308", "1e309", "-1e309", "1e-320", "1e-400", "-1e-400", "4.9e-330", "4.9406564584124654e-324",
      "2.4703282292062328e-324", "2.2250738585072011e-308", "1e-99999999999", "0e99999999999",
      "0.1", "0.30000000000000004", "1.7976931348623157e308", "1.7976931348623159e308",
      "01", "-", "1.", ".5", "+1", "1e", "1e+", "0x10", "1.5e3.2", "--1", "- 1", "Infinity", "NaN",
  };
  for (const char* number : numbers) {
    EXPECT_TRUE(reads_alike(number));
    // Only what the library refuses (malformed numbers, doubles that
    // overflow) is left to it; doubles that underflow are read directly.
    EXPECT_EQ(json::read_by_library(number).has_value(), json::read_directly(number).has_value()) << number;
    EXPECT_TRUE(reads_alike(std::string("[") + number + "]"));
    EXPECT_TRUE(reads_alike(std::string("{\"n\":") + number + "}"));
  }
}

TEST(JsonDirectReader, ReadsStringsAsTheLibraryDoes) {
  const std::string strings[] = {
      R"("")", R"("plain")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u20AC")",
      R"("\ud83d\ude00")", R"("\uD83D\uDE00x")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")",
      R"("\ud800x")", R"("\u12")", R"("\u12g4")", R"("\x")", R"("\)", "\"tab\there\"", "\"line\nbreak\"",
      "\"\xc3\xa9\"", "\"\xe2\x82\xac\"", "\"\xf0\x9f\x98\x80\"", "\"\xc0\xaf\"", "\"\xc1\xbf\"",
      "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\x80\"",
      "\"\xc3\"", "\"\xe2\x82\"", "\"\xff\"", std::string("\"a\0b\"", 5), "\"unterminated",
  };
  for (const std::string& text : strings) {
    EXPECT_TRUE(reads_alike(text)) << text;
    EXPECT_TRUE(reads_alike("{" + text + ":1}")) << text;
  }
}

// Strings are scanned eight bytes at a time: a special byte at any place of
// such a block must be seen.
TEST(JsonDirectReader, SeesSpecialBytesAnywhereInALongString) {
  for (const std::string special : {"\"", "\\n", "\\u00e9", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xff", " "}) {
    for (std::size_t at = 0; at < 20; ++at) {
      const std::string text = "[\"" + std::string(at, 'a') + special + std::string(19 - at, 'b') + "\"]";
      EXPECT_TRUE(reads_alike(text)) << at;
    }
  }
}

TEST(JsonDirectReader, ReadsStructuresAsTheLibraryDoes) {
  const std::string texts[] = {
      "", " ", "null", "true", "false", "nul", "tru", "fals", "truex", "[]", "{}", " [ ] ", "[1,2,]", "[,1]",
      "{\"a\":1,\"a\":2}", "{\"b\":1,\"a\":[{\"a\":{}}],\"b\":3}", "{\"a\" 1}", "{\"a\":}", "{a:1}", "{\"a\":1,}",
      "[1 2]", "[1]]", "{} {}", "[1]x", "\xEF\xBB\xBF{}", "\xEF{}", std::string("[1]\0", 4), std::string("123\0", 4),
      "[\"x\"\n]\r\n\t",
      std::string(128, '[') + std::string(128, ']'), std::string(129, '[') + std::string(129, ']'),
      "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}", "[" + std::string(128, '{'),
  };
  for (const std::string& text : texts) EXPECT_TRUE(reads_alike(text)) << text.substr(0, 40);
}

std::vector<std::string> sample_replies() {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORVO_FIXTURES_DIR) / "moodle-replies")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    texts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return texts;
}

// Parts that leave out most of any sample reply.
const json::JsonParts FIRST_ELEMENT_PARTS{json::JsonParts::Kind::Array, {}, &json::WHOLE_JSON, true};
const json::JsonParts SOME_PARTS{json::JsonParts::Kind::Object,
                                 {{"message", &json::WHOLE_JSON}, {"courses", &FIRST_ELEMENT_PARTS}}};

// Every sample reply, as written and with ASCII escapes, then each cut short
// and with bytes changed at random: well-formed or not, both readers agree.
TEST(JsonDirectReader, ReadsSampleRepliesAndTheirCorruptionsAsTheLibraryDoes) {
  std::mt19937 random(31337);
  const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', '.', ' ', '\n', 'u',
                               '\x00', '\x1f', '\x7f', '\x80', '\xbf', '\xc3', '\xed', '\xf4', '\xff'};
  std::size_t texts = 0;
  for (const std::string& sample : sample_replies()) {
    auto value = json::read_by_library(sample);
    ASSERT_TRUE(value.has_value());
    for (const std::string& text : {sample, value->dump(-1, ' ', true), json::to_text(*value)}) {
      ASSERT_TRUE(reads_alike(text));
      // Well-formed replies are the direct reader's own work.
      ASSERT_TRUE(json::read_directly(text).has_value());
      ++texts;
      for (int round = 0; round < 60; ++round) {
        std::string changed = text;
        const std::size_t edits = std::uniform_int_distribution<std::size_t>(1, 3)(random);
        for (std::size_t e = 0; e < edits; ++e) {
          const std::size_t at = std::uniform_int_distribution<std::size_t>(0, changed.size() - 1)(random);
          changed[at] = replacements[std::uniform_int_distribution<std::size_t>(0, sizeof replacements - 1)(random)];
        }
        if (round % 5 == 0) changed.resize(std::uniform_int_distribution<std::size_t>(0, changed.size())(random));
        ASSERT_TRUE(reads_alike(changed)) << "round " << round;
        // The library is asked only about texts it refuses.
        ASSERT_EQ(json::read_by_library(changed).has_value(), json::read_directly(changed).has_value());
        // Reading only some parts checks the rest as strictly.
        auto parts = json::read_parts(changed, SOME_PARTS);
        auto library = json::read_by_library(changed);
        ASSERT_EQ(library.has_value(), parts.has_value()) << "round " << round;
        if (!library) {
          ASSERT_EQ(library.error(), parts.error());
        }
      }
    }
  }
  EXPECT_GE(texts, 30u);
}

}  // namespace
}  // namespace orvo
