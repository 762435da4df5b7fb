/*
 * Builds the LMS client only for the fixed origin, and gives it its redirect rule and endpoint
 * resolution. Every factory first runs checked_origin_text. production parses FIXED_LMS_ORIGIN and
 * hands it to create, which builds the HTTP client from http_settings. create_with takes a ready
 * client and clock instead and applies no settings. The origin text checked here is the one the
 * redirect policy compares each target against, and endpoint resolves request paths against the
 * stored base URL.
 */
#include "client/moodle_client.hpp"

#include "platform/invariant.hpp"

namespace orvo {
namespace {

// The redirect policy fails once the list of requested URLs holds more than this: with four URLs a
// redirect is still judged by its origin, with five it fails.
constexpr std::size_t MAX_REQUESTED_URLS_BEFORE_REDIRECT = 4;

// Checks that `base_url` serialises to the fixed origin (trailing slashes
// aside) and is https; gives its origin text.
Result<std::string> checked_origin_text(const url::Url& base_url) {
  // An href ending in one or more slashes compares as the bare origin; any path or query left over
  // makes it differ.
  std::string_view serialised = base_url.href();
  while (!serialised.empty() && serialised.back() == '/') serialised.remove_suffix(1);
  if (serialised != FIXED_LMS_ORIGIN) return unexpected(CoreError::outside_origin());
  if (base_url.scheme() != "https") return unexpected(CoreError::outside_origin());
  // The serialised origin, not the href, is what the redirect policy later compares targets with.
  return base_url.origin().serialize();
}

}  // namespace

MoodleClient::MoodleClient(url::Url base_url, std::shared_ptr<http::HttpClient> http_client, MonotonicNow now)
    : base_url_(std::move(base_url)), http_client_(std::move(http_client)), now_(std::move(now)) {}

Result<std::unique_ptr<MoodleClient>> MoodleClient::production(boost::asio::any_io_executor executor) {
  auto base = url::Url::parse(FIXED_LMS_ORIGIN);
  if (!base) invariant_failure("fixed LMS origin is valid");
  return create(*base, std::move(executor));
}

Result<std::unique_ptr<MoodleClient>> MoodleClient::create(const url::Url& base_url,
                                                           boost::asio::any_io_executor executor) {
  auto origin_text = checked_origin_text(base_url);
  if (!origin_text) return unexpected(std::move(origin_text).error());
  auto http_client = http::make_http_client(std::move(executor), http_settings(*origin_text));
  if (!http_client) return unexpected(CoreError::from_http_error(http_client.error()));
  // Built with new because the constructor is private.
  return std::unique_ptr<MoodleClient>(
      new MoodleClient(base_url, std::move(http_client).value(), MonotonicClock::now));
}

Result<std::unique_ptr<MoodleClient>> MoodleClient::create_with(const url::Url& base_url,
                                                                std::shared_ptr<http::HttpClient> http_client,
                                                                MonotonicNow now) {
  auto origin_text = checked_origin_text(base_url);
  if (!origin_text) return unexpected(std::move(origin_text).error());
  return std::unique_ptr<MoodleClient>(new MoodleClient(base_url, std::move(http_client), std::move(now)));
}

http::RedirectPolicy MoodleClient::same_origin_redirect_policy(std::string origin_text) {
  return [origin_text = std::move(origin_text)](const std::vector<url::Url>& requested,
                                                const url::Url& target) -> http::RedirectDecision {
    if (requested.size() > MAX_REQUESTED_URLS_BEFORE_REDIRECT) {
      return {http::RedirectAction::Fail, "too many redirects"};
    }
    url::Origin origin = target.origin();
    // Only a non-opaque origin equal to the checked origin text is followed; every other target
    // gets Stop, not Fail.
    if (!origin.opaque && origin.serialize() == origin_text) return {http::RedirectAction::Follow, {}};
    return {http::RedirectAction::Stop, {}};
  };
}

http::HttpClientSettings MoodleClient::http_settings(std::string origin_text) {
  http::HttpClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.total_timeout = std::chrono::seconds(20);
  settings.pool_idle_timeout = std::chrono::seconds(90);
  settings.user_agent = std::string(USER_AGENT);
  settings.redirect_policy = same_origin_redirect_policy(std::move(origin_text));
  return settings;
}

Result<url::Url> MoodleClient::endpoint(std::string_view path) const {
  // Resolves `path` relative to the base URL, so WEB_SERVICE_PATH joins onto the origin; a parse
  // failure becomes invalid_input.
  auto resolved = url::Url::parse(path, &base_url_);
  if (!resolved) return unexpected(CoreError::invalid_input(std::move(resolved).error()));
  return std::move(resolved).value();
}

}  // namespace orvo
