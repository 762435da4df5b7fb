#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_text.hpp"

namespace orvo::json {
namespace {

// The cursor gives the elements for_each_element visits, well formed or not,
// and none past the last.
TEST(ElementCursor, GivesTheElementsForEachElementVisits) {
  for (std::string_view text : {R"( [ {"a":"]},[\"{"} , [1,[2]],-1.5e3 ,true,null,"x\\" ] )", "[]", " [ \n ] ",
                                R"({"a":[1,2]})", "\"[1,2]\"", "12", "", "[1,", "[\"abc", "[{\"a\":[1,2", "[1 2]",
                                "[1,,2]"}) {
    std::vector<std::string_view> visited;
    for_each_element(text, [&](std::string_view element) { visited.push_back(element); });
    std::vector<std::string_view> walked;
    ElementCursor cursor(text);
    while (auto element = cursor.next()) walked.push_back(*element);
    EXPECT_EQ(visited, walked) << text;
    EXPECT_FALSE(cursor.next()) << text;
  }
  EXPECT_FALSE(ElementCursor().next());
}

}  // namespace
}  // namespace orvo::json
