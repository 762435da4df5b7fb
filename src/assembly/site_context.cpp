// The site context of a token: its site information and its enrolled, visible
// courses as summaries, from the one-entry cache or fetched with two calls.
// Both replies are read record by record from their texts, so that a site
// listing very many functions or courses costs the context little more than
// what it keeps.
#include "assembly/site_context.hpp"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "assembly/course_summary.hpp"
#include "assembly/section_table.hpp"
#include "client/web_service.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json_text.hpp"
#include "platform/json/reader.hpp"

namespace orvo {
namespace {

// A course record is hidden only when its `visible` member is the integer 0.
bool is_hidden_course(const Json& record) {
  return fields::integer_field(record, "visible") == 0;
}

}  // namespace

const json::JsonParts& site_info_parts() {
  static const json::JsonParts parts{json::JsonParts::Kind::Object,
                                     {{"userid", &json::WHOLE_JSON},
                                      {"sitename", &json::WHOLE_JSON},
                                      {"fullname", &json::WHOLE_JSON}},
                                     nullptr,
                                     false};
  return parts;
}

Json site_info_from_text(std::string_view text, FunctionNames names) {
  auto read = json::read_parts(text, site_info_parts());
  Json info = read && read->is_object() ? std::move(read).value() : Json::object();
  if (auto functions = json::member_text(text, "functions"); functions && json::is_array_text(*functions)) {
    Json listed = Json::array();
    std::set<std::string, std::less<>> seen;
    json::for_each_element(*functions, [&](std::string_view element) {
      auto entry = json::read(element);
      if (!entry) return;
      const std::string* function = function_name(*entry);
      if (!function) return;
      if (names == FunctionNames::Distinct && !seen.insert(*function).second) return;
      listed.push_back(*function);
    });
    info["functions"] = std::move(listed);
  }
  return info;
}

boost::asio::awaitable<Result<SiteContext>> context(MoodleClient& client, std::string token) {
  if (auto cached = client.cached_context(token)) co_return std::move(*cached);

  Result<std::string> info_text = co_await client.call_text(token, std::string(SITE_INFO_FUNCTION), Json::object());
  if (!info_text) co_return unexpected(std::move(info_text).error());
  auto info = std::make_shared<const Json>(site_info_from_text(*info_text, FunctionNames::Distinct));
  info_text->clear();
  info_text->shrink_to_fit();
  const std::optional<std::int64_t> userid = fields::integer_field(*info, "userid");
  if (!userid) co_return unexpected(CoreError::invalid_response("site info omitted userid"));

  Json params = Json::object();
  params["userid"] = *userid;
  Result<std::string> reply = co_await client.call_text(token, std::string(ENROLLED_COURSES_FUNCTION), std::move(params));
  if (!reply) co_return unexpected(std::move(reply).error());

  auto courses = std::make_shared<CourseList>();
  json::for_each_element(*reply, [&](std::string_view element) {
    auto record = json::read(element);
    if (record && !is_hidden_course(*record)) courses->push_back(course_summary(*record));
  });
  client.store_context(token, info, courses);
  co_return SiteContext{std::move(info), std::move(courses)};
}

}  // namespace orvo
