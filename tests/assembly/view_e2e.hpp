#pragma once
// Runs orvo-core against a test LMS with dashboard and course requests and
// reads the response lines back.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/process_runner.hpp"
#include "support/test_lms.hpp"

namespace orvo::view_test {

inline constexpr const char* TOKEN = "4f2a9c6e81d34b7fa0c5e9d2b1a7c3e8";

inline Json refresh_request(std::string id, std::optional<Json> sections = std::nullopt) {
  Json params = {{"token", TOKEN}};
  if (sections) params["sections"] = *sections;
  return {{"version", 4}, {"id", std::move(id)}, {"method", "refresh_dashboard"}, {"params", params}};
}

inline Json course_request(std::string id, Json course_id) {
  return {{"version", 4},
          {"id", std::move(id)},
          {"method", "load_course"},
          {"params", {{"token", TOKEN}, {"course_id", std::move(course_id)}}}};
}

// Sends the requests to one orvo-core process and gives its responses, in order.
inline std::vector<Json> run_requests(test::TestLms& lms, const std::vector<Json>& requests) {
  std::string input;
  for (const Json& request : requests) input += json::to_text(request) + "\n";
  test::ProcessOptions options;
  options.env = lms.env();
  test::ProcessResult run = test::run_process(input, options);
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<Json> responses;
  for (const std::string& line : test::split_lines(run.out)) {
    auto value = json::read(line);
    EXPECT_TRUE(value.has_value()) << line.substr(0, 200);
    if (value) responses.push_back(std::move(value).value());
  }
  EXPECT_EQ(requests.size(), responses.size());
  return responses;
}

inline Json run_one(test::TestLms& lms, const Json& request) {
  std::vector<Json> responses = run_requests(lms, {request});
  return responses.empty() ? Json() : responses.front();
}

// The result of a response, or null (with a test failure) when it is an error.
inline Json result_of(const Json& response) {
  if (!response.contains("result")) {
    ADD_FAILURE() << "error response: " << json::to_text(response);
    return Json();
  }
  return response["result"];
}

// UNIX seconds as YYYY-MM-DDTHH:MM:SSZ.
inline std::string rfc3339(std::int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The ids of the items of a list, as texts.
inline std::vector<std::string> ids_of(const Json& items) {
  std::vector<std::string> ids;
  for (const Json& item : items) ids.push_back(item["id"].is_string() ? item["id"].get<std::string>() : item["id"].dump());
  return ids;
}

}  // namespace orvo::view_test
