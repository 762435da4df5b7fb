#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_text.hpp"

namespace orvo::json {
namespace {

std::vector<std::string> elements_of(std::string_view text) {
  std::vector<std::string> elements;
  const std::size_t count = for_each_element(text, [&](std::string_view element) { elements.emplace_back(element); });
  EXPECT_EQ(elements.size(), count);
  EXPECT_EQ(count, element_count(text));
  return elements;
}

TEST(JsonText, ElementsAreTheTextsOfEachValueWithBracketsAndQuotesInsideStrings) {
  EXPECT_EQ((std::vector<std::string>{R"({"a":"]},[\"{"})", "[1,[2]]", "-1.5e3", "true", "null", R"("x\\")"}),
            elements_of(R"( [ {"a":"]},[\"{"} , [1,[2]],-1.5e3 ,true,null,"x\\" ] )"));
  EXPECT_EQ(std::vector<std::string>{}, elements_of("[]"));
  EXPECT_EQ(std::vector<std::string>{}, elements_of(" [ \n ] "));
  for (std::string_view other : {R"({"a":[1,2]})", "\"[1,2]\"", "12", "", "   "}) {
    EXPECT_EQ(std::vector<std::string>{}, elements_of(other)) << other;
  }
}

TEST(JsonText, MemberTextIsTheLastValueOfTheKeyAsReadersKeepIt) {
  const std::string_view text = R"({"events":[1],"other":{"events":[9]},"ev\u0065nts":[2,3], "x" : "y"})";
  EXPECT_EQ(std::optional<std::string_view>("[2,3]"), member_text(text, "events"));
  EXPECT_EQ(std::optional<std::string_view>(R"({"events":[9]})"), member_text(text, "other"));
  EXPECT_EQ(std::optional<std::string_view>(R"("y")"), member_text(text, "x"));
  EXPECT_EQ(std::nullopt, member_text(text, "missing"));
  EXPECT_EQ(std::nullopt, member_text(R"([{"events":[1]}])", "events"));
  EXPECT_EQ(std::nullopt, member_text("{}", "events"));
  EXPECT_TRUE(is_object_text(" {}"));
  EXPECT_TRUE(is_array_text("\n[1]"));
  EXPECT_FALSE(is_array_text("{}"));
  EXPECT_EQ("{\"a\":[1]}", value_text("  {\"a\":[1]}  "));
}

TEST(JsonText, MalformedTextsAreNeverReadPastTheirEnd) {
  for (std::string_view text : {"[", "[1,", "[\"abc", "[{\"a\":[1,2", "{\"a\"", "{\"a\":", "{\"a\":\"b\\", "[\"\\"}) {
    for_each_element(text, [&](std::string_view element) {
      EXPECT_GE(element.data(), text.data());
      EXPECT_LE(element.data() + element.size(), text.data() + text.size());
    });
    if (auto member = member_text(text, "a")) {
      EXPECT_LE(member->data() + member->size(), text.data() + text.size());
    }
  }
}

}  // namespace
}  // namespace orvo::json
