// The site context of a token: its site information and its enrolled, visible
// courses as summaries, from the one-entry cache or fetched with two calls.
#include "assembly/site_context.hpp"

#include <utility>

#include "assembly/course_summary.hpp"
#include "client/web_service.hpp"
#include "platform/json/fields.hpp"

namespace orvo {
namespace {

// A course record is hidden only when its `visible` member is the integer 0.
bool is_hidden_course(const Json& record) {
  return fields::integer_field(record, "visible") == 0;
}

}  // namespace

boost::asio::awaitable<Result<SiteContext>> context(MoodleClient& client, std::string token) {
  if (auto cached = client.cached_context(token)) co_return std::move(*cached);

  Result<Json> info = co_await client.site_info(token);
  if (!info) co_return unexpected(std::move(info).error());
  const std::optional<std::int64_t> userid = fields::integer_field(*info, "userid");
  if (!userid) co_return unexpected(CoreError::invalid_response("site info omitted userid"));

  Json params = Json::object();
  params["userid"] = *userid;
  Result<Json> reply = co_await client.call(token, std::string(ENROLLED_COURSES_FUNCTION), std::move(params));
  if (!reply) co_return unexpected(std::move(reply).error());

  std::vector<Json> courses;
  if (reply->is_array()) {
    courses.reserve(reply->size());
    for (const Json& record : *reply) {
      if (!is_hidden_course(record)) courses.push_back(course_summary(record));
    }
  }
  client.store_context(token, *info, courses);
  co_return SiteContext{std::move(info).value(), std::move(courses)};
}

}  // namespace orvo
