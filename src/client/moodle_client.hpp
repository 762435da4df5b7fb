#pragma once
// The process's one client of the LMS. Created once at start, shared by every
// request; its operations are spread over the service, client and assembly code.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "assembly/bounded_items.hpp"
#include "platform/http/http_client.hpp"
#include "platform/json/direct_reader.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"
#include "service/core_error.hpp"

namespace orvo {

// The fixed LMS origin, compiled in: "https://" host [":" port], no trailing slash.
extern const std::string_view FIXED_LMS_ORIGIN;

// ORVO_VERSION is the project version, defined by the build.
inline constexpr std::string_view USER_AGENT = "orvo-core/" ORVO_VERSION;

using MonotonicClock = std::chrono::steady_clock;

// How long a stored site context answers for its token.
inline constexpr std::chrono::seconds CONTEXT_CACHE_LIFETIME{900};
using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct OperationBudget {
  std::size_t remaining_attempts = 0;
  MonotonicClock::time_point deadline;
};

struct CachedContext {
  std::vector<Json> course_summaries;
  MonotonicClock::time_point expires_at;
  Json site_info_reply;
  std::uint64_t token_fingerprint = 0;
};

// The site-information reply and the enrolled, visible courses as CourseSummary objects.
struct SiteContext {
  Json site_info;
  std::vector<Json> courses;
};

std::uint64_t token_fingerprint(std::string_view token);

class MoodleClient {
 public:
  // Builds the client for the fixed origin with the production HTTP settings.
  static Result<std::shared_ptr<MoodleClient>> production(boost::asio::any_io_executor executor);
  // Checks that `base_url` is the fixed origin, then builds the HTTP client.
  static Result<std::shared_ptr<MoodleClient>> create(const url::Url& base_url,
                                                      boost::asio::any_io_executor executor);
  // The same checks with a given HTTP client (tests use fakes).
  static Result<std::shared_ptr<MoodleClient>> create_with(const url::Url& base_url,
                                                           std::shared_ptr<http::HttpClient> http_client);

  // The same-origin redirect policy for an origin text.
  static http::RedirectPolicy same_origin_redirect_policy(std::string origin_text);
  // The HTTP client settings of the production client.
  static http::HttpClientSettings http_settings(std::string origin_text);

  const url::Url& base_url() const { return base_url_; }

  Result<url::Url> endpoint(std::string_view path) const;
  Result<Json> resolve_destination(std::string_view destination) const;
  static Json hello();

  // Account operations.
  boost::asio::awaitable<Result<Json>> authenticate_with_password(std::string username, std::string password);
  boost::asio::awaitable<Result<Json>> authenticate_with_token(std::string token);
  boost::asio::awaitable<Result<Json>> discover_capabilities(std::string token);

  // Attempt budget and context cache.
  void begin_budget(std::size_t attempts, MonotonicClock::duration duration);
  Result<Unit> take_attempt();
  void store_context(std::string_view token, Json site_info, std::vector<Json> courses);
  std::optional<SiteContext> cached_context(std::string_view token);

  // Form posting.
  // Only `parts` of the reply are built (see JsonParts).
  boost::asio::awaitable<Result<Json>> post_form_with_retry(url::Url url, FormPairs form, std::uint64_t max_bytes,
                                                            bool retry,
                                                            const json::JsonParts& parts = json::WHOLE_JSON);
  boost::asio::awaitable<Result<Json>> post_form(url::Url url, FormPairs form, std::uint64_t max_bytes);

  // Web-service calls and site context. The texts of their errors have the
  // token masked by value, and the further secrets of the request given.
  // `parts`: the parts of the reply the caller reads, `message`, `error` and
  // `errorcode` of an object included (the error check reads them); only they
  // are built.
  boost::asio::awaitable<Result<Json>> call(std::string token, std::string function, Json params,
                                            const json::JsonParts& parts = json::WHOLE_JSON);
  boost::asio::awaitable<Result<Json>> call_with_retry(std::string token, std::string function, Json params,
                                                       bool retry, RequestSecrets secrets = {},
                                                       const json::JsonParts& parts = json::WHOLE_JSON);
  boost::asio::awaitable<Result<Json>> site_info(std::string token);
  boost::asio::awaitable<Result<Json>> site_info_without_retry(std::string token, RequestSecrets secrets = {});
  boost::asio::awaitable<Result<SiteContext>> context(std::string token);

  // Dashboard and course view.
  boost::asio::awaitable<Result<Json>> refresh_dashboard(std::string token, std::optional<Json> sections);
  boost::asio::awaitable<Result<Json>> load_course(std::string token, std::int64_t course_id);

  std::size_t lms_call_count() const { return lms_call_count_->load(); }
  std::size_t retry_count() const { return retry_count_->load(); }

  // Tests may replace the monotonic clock.
  void set_clock(std::function<MonotonicClock::time_point()> clock) { now_ = std::move(clock); }

  // Dashboard and course stages
  struct GradeStage {
    std::vector<Json> course_rows;
    BoundedItemList grade_feedback;
  };
  struct ContentStage {
    std::vector<Json> announcements;
    std::vector<Json> resources;
  };
  // At most 12 of the enrolled courses; past 12 a window rotating over the
  // courses in id order, moved on by every such selection.
  std::vector<Json> select_heavy_courses(const std::vector<Json>& courses);
  // Fetches the submission status of the actionable assignments among `items`
  // and writes it into every item with the same identifier.
  boost::asio::awaitable<void> apply_submission_statuses(std::string token, std::vector<Json>& items,
                                                         std::vector<std::string>& failures);
  // The course rows (with each course's published total) and the grade feedback items.
  boost::asio::awaitable<GradeStage> dashboard_grades(std::string token, std::int64_t userid,
                                                      const std::vector<Json>& heavy_courses,
                                                      std::vector<std::string>& failures);
  // At most 20 announcements (newest first) and 30 resources of the heavy courses.
  boost::asio::awaitable<ContentStage> dashboard_content(std::string token, const std::vector<Json>& heavy_courses,
                                                         const std::set<std::string>& offered,
                                                         bool want_announcements, bool want_resources,
                                                         std::vector<std::string>& failures);
  // The announcements of one course's forums, read one forum at a time with
  // `forum_function` (either forum discussions function).
  boost::asio::awaitable<std::vector<Json>> announcements_from_contents(std::string token, const Json& course,
                                                                        const Json& contents,
                                                                        std::string_view forum_function,
                                                                        std::vector<std::string>& failures);

 private:
  MoodleClient(url::Url base_url, std::shared_ptr<http::HttpClient> http_client);
  MonotonicClock::time_point now() const { return now_(); }

  url::Url base_url_;
  std::shared_ptr<http::HttpClient> http_client_;
  std::shared_ptr<std::atomic<std::size_t>> lms_call_count_;
  std::shared_ptr<std::atomic<std::size_t>> retry_count_;
  std::shared_ptr<std::atomic<std::size_t>> heavy_course_cursor_;
  struct GuardedContext {
    std::mutex mutex;
    std::optional<CachedContext> entry;
  };
  struct GuardedBudget {
    std::mutex mutex;
    std::optional<OperationBudget> budget;
  };
  std::shared_ptr<GuardedContext> context_cache_;
  std::shared_ptr<GuardedBudget> attempt_budget_;
  std::function<MonotonicClock::time_point()> now_ = [] { return MonotonicClock::now(); };
};

}  // namespace orvo
