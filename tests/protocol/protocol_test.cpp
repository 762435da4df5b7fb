/*
 * Tests both ends of the line protocol: read_request turns one JSON line into a request with
 * version, id, method and params, and write_response turns a Response into one line. Reading is
 * strict. The line must hold exactly one object, with each known key once. version must be an
 * integer written plainly in 0..255, id a string, and method one of METHOD_NAMES spelled exactly.
 * Unknown keys may repeat, and params defaults to null. Writing emits version, id, then result or
 * error, with result keys sorted.
 */
#include <gtest/gtest.h>

#include "protocol/protocol.hpp"

namespace orvo {
namespace {

TEST(ReadRequest, ReadsTheFourFields) {
  auto request = read_request(R"({"version":4,"id":"\u0041b","method":"load_course","params":{"x":[1]},"extra":{"deep":[null]}})"
                              "\r\n");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(4, request->version);
  EXPECT_EQ("Ab", request->id);
  EXPECT_EQ(Method::LoadCourse, request->method);
  EXPECT_EQ(Json::parse(R"({"x":[1]})"), request->params);
}

TEST(ReadRequest, AbsentParamsReadAsNull) {
  // Keys may come in any order, and an empty id is still a valid string.
  auto request = read_request(R"({"id":"","method":"hello","version":5})");
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_TRUE(request->params.is_null());
  EXPECT_EQ("", request->id);
  EXPECT_EQ(5, request->version);
}

TEST(ReadRequest, AcceptsEveryVersionInRangeAndEveryMethodName) {
  // 0 and 255 are the bounds; 256 and -1 are refused in the next test.
  for (int v : {0, 4, 255}) {
    EXPECT_TRUE(read_request(R"({"version":)" + std::to_string(v) + R"(,"id":"a","method":"hello"})").has_value());
  }
  // Round trip: every wire name parses to a Method whose method_name gives back the same text.
  for (std::string_view name : METHOD_NAMES) {
    auto request = read_request(R"({"version":4,"id":"a","method":")" + std::string(name) + "\"}");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(name, method_name(request->method));
  }
}

TEST(ReadRequest, RefusesWhatBreaksTheRules) {
  // Besides the range and type errors, the table refuses two kinds of bad input: a repeated known
  // key, and anything after the object, whether a second value or bytes hidden behind a NUL.
  const std::string bad[] = {
      R"({"version":256,"id":"a","method":"hello"})",
      R"({"version":-1,"id":"a","method":"hello"})",
      R"({"version":4.0,"id":"a","method":"hello"})",
      R"({"version":4e0,"id":"a","method":"hello"})",
      R"({"version":"4","id":"a","method":"hello"})",
      R"({"version":null,"id":"a","method":"hello"})",
      R"({"version":4,"id":7,"method":"hello"})",
      R"({"version":4,"id":"a","method":"Hello"})",
      R"({"version":4,"id":"a","method":" hello"})",
      R"({"version":4,"id":"a","method":"hello "})",
      R"({"version":4,"id":"a","method":{"hello":null}})",
      R"({"version":4,"id":"a","method":"hello","method":"hello"})",
      R"({"version":4,"version":4,"id":"a","method":"hello"})",
      R"({"version":4,"id":"a","method":"hello","params":{},"params":{}})",
      R"({"version":4,"id":"a","method":"hello"} {})",
      std::string(R"({"version":4,"id":"a","method":"hello"})") + '\0' + "garbage",
      R"([4,"a","hello",{}])",
      R"({"id":"a","method":"hello"})",
      R"({"version":4,"method":"hello"})",
      R"({"version":4,"id":"a"})",
      "",
      "\n",
      "null",
  };
  for (const std::string& line : bad) EXPECT_FALSE(read_request(line).has_value()) << line;
}

TEST(ReadRequest, NamesTheFirstMissingKey) {
  auto request = read_request(R"({"method":"hello"})");
  ASSERT_FALSE(request.has_value());
  // With version, id and params all absent, the error names only version.
  EXPECT_EQ("missing field `version`", request.error());
}

TEST(ReadRequest, UnknownKeysMayRepeat) {
  // Duplicates are refused only for the known top-level keys. Repeats of unknown keys, or of any
  // key inside params, pass.
  EXPECT_TRUE(read_request(R"({"x":1,"x":2,"version":4,"id":"a","method":"hello","params":{"version":1,"version":2}})")
                  .has_value());
}

TEST(WriteResponse, KeepsEnvelopeOrderAndSortsResultKeys) {
  Response response;
  response.id = "q\"1";
  Json result = Json::object();
  result["b"] = 1;
  result["a"] = "\n";
  response.result = result;
  std::string out;
  ASSERT_TRUE(write_response(response, out));
  // Envelope keys keep the order version, id, result. The object built with b before a comes out
  // sorted, and both the quote in id and the newline in a are escaped.
  EXPECT_EQ(R"({"version":4,"id":"q\"1","result":{"a":"\n","b":1}})", out);
}

TEST(WriteResponse, WritesTheErrorEnvelope) {
  Response response;
  response.error = ErrorEnvelope{"timeout", "request timed out"};
  std::string out;
  ASSERT_TRUE(write_response(response, out));
  // A default Response writes an empty id, and version 4 appears even though only error was set.
  EXPECT_EQ(R"({"version":4,"id":"","error":{"code":"timeout","message":"request timed out"}})", out);
}

}  // namespace
}  // namespace orvo
