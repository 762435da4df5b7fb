#include <gtest/gtest.h>

#include "platform/json/fields.hpp"

namespace orvo {
namespace {

TEST(JsonFields, ListAndTextReadersFallBackForMissingKeysAndOtherTypes) {
  const Json record = Json::parse(R"j({"list":[1,2],"text":"Quorin","number":5,"object":{"a":1}})j");
  EXPECT_EQ(Json::parse("[1,2]"), fields::list_or_empty(record, "list"));
  for (const char* key : {"text", "number", "object", "missing"}) {
    EXPECT_EQ(Json::array(), fields::list_or_empty(record, key)) << key;
    EXPECT_EQ(nullptr, fields::array_field(record, key)) << key;
  }
  EXPECT_EQ(Json::array(), fields::list_or_empty(Json::parse("[[1]]"), "list"));
  EXPECT_EQ("Quorin", fields::string_or(record, "text", "fallback"));
  EXPECT_EQ("fallback", fields::string_or(record, "number", "fallback"));
  EXPECT_EQ("fallback", fields::string_or(record, "missing", "fallback"));
  EXPECT_EQ("", fields::string_or(Json("text"), "text", ""));
}

TEST(JsonFields, MutableReadersChangeTheRecordInPlace) {
  Json record = Json::parse(R"j({"list":[1,2],"inner":{"n":1}})j");
  fields::array_field(record, "list")->push_back(3);
  (*fields::find(record, "inner"))["n"] = 2;
  EXPECT_EQ(Json::parse(R"j({"list":[1,2,3],"inner":{"n":2}})j"), record);
  EXPECT_EQ(nullptr, fields::array_field(record, "inner"));
  Json list = Json::array();
  EXPECT_EQ(nullptr, fields::find(list, "inner"));
}

}  // namespace
}  // namespace orvo
