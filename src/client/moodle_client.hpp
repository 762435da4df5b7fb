#pragma once
// The process's one connection to the LMS: the fixed origin and its HTTP
// client, form posting with its retry, web-service calls, the attempt budget
// of the current operation and the one-entry site-context cache.
//
// The process runs on one thread (see main.cpp): every member is used from
// that thread only, so the client keeps plain state and takes no locks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client/course_list.hpp"
#include "client/form_posting.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/direct_reader.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"
#include "protocol/core_error.hpp"
#include "protocol/lms_origin.hpp"

namespace orvo {

// ORVO_VERSION is the project version, defined by the build.
inline constexpr std::string_view USER_AGENT = "orvo-core/" ORVO_VERSION;

using MonotonicClock = std::chrono::steady_clock;
// The monotonic clock a client reads; tests give one they move by hand.
using MonotonicNow = std::function<MonotonicClock::time_point()>;

// How long a stored site context answers for its token.
inline constexpr std::chrono::seconds CONTEXT_CACHE_LIFETIME{900};
using FormPairs = std::vector<std::pair<std::string, std::string>>;


// Whether a failed posting is tried once more (after the wait the failure asks for).
enum class Retry : std::uint8_t { Never, Once };

struct OperationBudget {
  std::size_t remaining_attempts = 0;
  MonotonicClock::time_point deadline;
};

struct CachedContext {
  SharedCourseList course_summaries;
  MonotonicClock::time_point expires_at;
  std::shared_ptr<const Json> site_info_reply;
  std::uint64_t token_fingerprint = 0;
};

// The site-information reply and the enrolled, visible courses as CourseSummary objects.
struct SiteContext {
  std::shared_ptr<const Json> site_info;
  SharedCourseList courses;
};

std::uint64_t token_fingerprint(std::string_view token);

class MoodleClient {
 public:
  // Builds the client for the fixed origin with the production HTTP settings.
  static Result<std::unique_ptr<MoodleClient>> production(boost::asio::any_io_executor executor);
  // Checks that `base_url` is the fixed origin, then builds the HTTP client.
  static Result<std::unique_ptr<MoodleClient>> create(const url::Url& base_url,
                                                      boost::asio::any_io_executor executor);
  // The same checks with a given HTTP client and clock (tests use fakes).
  static Result<std::unique_ptr<MoodleClient>> create_with(const url::Url& base_url,
                                                           std::shared_ptr<http::HttpClient> http_client,
                                                           MonotonicNow now = MonotonicClock::now);

  // The same-origin redirect policy for an origin text.
  static http::RedirectPolicy same_origin_redirect_policy(std::string origin_text);
  // The HTTP client settings of the production client.
  static http::HttpClientSettings http_settings(std::string origin_text);

  const url::Url& base_url() const { return base_url_; }

  Result<url::Url> endpoint(std::string_view path) const;
  Result<Json> resolve_destination(std::string_view destination) const;

  // Attempt budget: every posting attempt of the current operation takes one.
  void begin_budget(std::size_t attempts, MonotonicClock::duration duration);
  Result<Unit> take_attempt();
  // Attempts granted and retries made since the current operation began its budget.
  std::size_t lms_call_count() const { return lms_call_count_; }
  std::size_t retry_count() const { return retry_count_; }

  // The one-entry context cache, recognised by a fingerprint of the token.
  void store_context(std::string_view token, std::shared_ptr<const Json> site_info, SharedCourseList courses);
  std::optional<SiteContext> cached_context(std::string_view token);

  // The dashboard's heavy-course cursor: its value before it moves on by `step`.
  // It is never reset.
  std::size_t advance_heavy_course_cursor(std::size_t step);

  // Posts a form and reads the reply as JSON, of which only `parts` are built
  // (see JsonParts).
  boost::asio::awaitable<Result<Json>> post_form(url::Url url, FormPairs form, std::uint64_t max_bytes,
                                                 Retry retry = Retry::Never,
                                                 const json::JsonParts& parts = json::WHOLE_JSON);

  // Web-service calls. The texts of their errors have the token masked by
  // value, and the further secrets of the request given. `parts`: the parts of
  // the reply the caller reads; only they are built, and of a reply read as an
  // object also `message`, `error` and `errorcode`, which the error check reads.
  boost::asio::awaitable<Result<Json>> call(std::string token, std::string function, Json params,
                                            const json::JsonParts& parts = json::WHOLE_JSON);
  // The same call giving the reply's text (well formed JSON, not a Moodle
  // error reply) for callers that read it record by record (json_text.hpp),
  // so that no value of the whole reply is built.
  boost::asio::awaitable<Result<std::string>> call_text(std::string token, std::string function, Json params);
  boost::asio::awaitable<Result<Json>> call_without_retry(std::string token, std::string function, Json params,
                                                          RequestSecrets secrets = {},
                                                          const json::JsonParts& parts = json::WHOLE_JSON);
  boost::asio::awaitable<Result<Json>> site_info(std::string token);
  boost::asio::awaitable<Result<Json>> site_info_without_retry(std::string token, RequestSecrets secrets = {},
                                                               const json::JsonParts& parts = json::WHOLE_JSON);

 private:
  MoodleClient(url::Url base_url, std::shared_ptr<http::HttpClient> http_client, MonotonicNow now);
  boost::asio::awaitable<Result<JsonReply>> post_form_reply(url::Url url, FormPairs form, std::uint64_t max_bytes,
                                                            Retry retry, const json::JsonParts& parts, bool keep_text);
  boost::asio::awaitable<Result<JsonReply>> web_service_call(std::string token, std::string function, Json params,
                                                             Retry retry, RequestSecrets secrets,
                                                             const json::JsonParts& parts, bool keep_text = false);

  url::Url base_url_;
  std::shared_ptr<http::HttpClient> http_client_;
  MonotonicNow now_;
  std::size_t lms_call_count_ = 0;
  std::size_t retry_count_ = 0;
  std::size_t heavy_course_cursor_ = 0;
  std::optional<OperationBudget> budget_;
  std::optional<CachedContext> context_;
};

}  // namespace orvo
