// Form posting to the LMS: one budget attempt per HTTP attempt, the reply read
// under a byte limit, the status mapped, the body parsed, one retry at most.
#include "client/form_posting.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/moodle_client.hpp"
#include "platform/http/status_text.hpp"
#include "platform/json/reader.hpp"

namespace orvo {
namespace {

// The same error is used for a too-large announced length and for a streamed total over the limit.
CoreError byte_limit_error(std::uint64_t max_bytes) {
  return CoreError::invalid_response("response exceeds " + std::to_string(max_bytes) + " byte limit");
}

// The outcome of a fully read reply by its status; none for a 2xx status.
std::optional<CoreError> status_error(unsigned status) {
  // Called only after the whole body has been read. Any status not listed, such as 404, becomes a
  // network failure carrying the code and its standard reason phrase.
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401 || status == 403) return CoreError::authentication_failed("LMS rejected the session");
  if (status == 408) return CoreError::timeout();
  if (status == 429) return CoreError::rate_limited();
  if (status >= 500 && status <= 599) return CoreError::service_unavailable();
  return CoreError::network_failed("LMS returned HTTP " + std::to_string(status) + " " +
                                   std::string(http::standard_reason_phrase(status)));
}

bool is_visible_ascii_or_tab(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }
bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// These four kinds lead post_form_reply to make its single retry. Authentication failures and
// invalid responses return at once.
bool is_retryable(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::NetworkFailed:
    case CoreError::Kind::Timeout:
    case CoreError::Kind::RateLimited:
    case CoreError::Kind::ServiceUnavailable:
      return true;
    default:
      return false;
  }
}

boost::asio::awaitable<Result<JsonReply>> parse_json_response(http::HttpResponse& response, std::uint64_t max_bytes,
                                                              const json::JsonParts& parts, bool keep_text) {
  // An announced length over the limit fails before any chunk is read, whatever the status.
  if (auto announced = response.content_length(); announced && *announced > max_bytes) {
    co_return unexpected(byte_limit_error(max_bytes));
  }
  const unsigned status = response.status();
  std::string body;
  // An announced length (within the limit) is room taken at once, not by doubling.
  if (auto announced = response.content_length()) body.reserve(static_cast<std::size_t>(*announced));
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return unexpected(CoreError::from_http_error(chunk.error()));
    if (!*chunk) break;
    // The sum saturates at the uint64 maximum instead of wrapping, so a huge chunk cannot slip
    // under the limit. Because the check precedes the append, the body never exceeds max_bytes.
    const std::uint64_t held = body.size();
    const std::uint64_t incoming = (*chunk)->size();
    const std::uint64_t total = incoming > std::numeric_limits<std::uint64_t>::max() - held
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : held + incoming;
    if (total > max_bytes) co_return unexpected(byte_limit_error(max_bytes));
    body.append(**chunk);
  }
  // The status is judged only after the body has been drained. A non-2xx reply over the limit
  // therefore reports the byte limit, and one within it reports its status without being parsed.
  if (auto failure = status_error(status)) co_return unexpected(std::move(*failure));
  auto parsed = json::read_parts(body, parts);
  if (!parsed) co_return unexpected(CoreError::invalid_response("expected JSON: " + parsed.error()));
  JsonReply reply{std::move(parsed).value(), {}};
  // The raw text is handed out only on request; otherwise it is dropped with `body`.
  if (keep_text) reply.text = std::move(body);
  co_return reply;
}

// Accepts only a whole number of seconds. For example, " +120\t" gives 120 s. An HTTP date, a sign
// other than '+', a fraction, an empty value or a number above MAX_RETRY_AFTER_SECONDS gives none,
// and the caller then waits the jitter instead.
std::optional<std::chrono::seconds> retry_after_value(std::string_view value) {
  if (!std::all_of(value.begin(), value.end(), is_visible_ascii_or_tab)) return std::nullopt;
  while (!value.empty() && is_space_or_tab(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space_or_tab(value.back())) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // This rejects any value for which number * 10 + digit would pass the uint64 maximum, before
    // it is computed.
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  if (number > MAX_RETRY_AFTER_SECONDS) return std::nullopt;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(number));
}

std::optional<std::chrono::seconds> retry_after_delay(const http::HttpResponse& response) {
  auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  return retry_after_value(*value);
}

// The offset comes from the nanoseconds within the current second, taken modulo
// RETRY_JITTER_SPREAD_MS and read as milliseconds. It always lies in [MIN_RETRY_JITTER,
// MIN_RETRY_JITTER + spread). A clock before the epoch gives the minimum.
std::chrono::milliseconds retry_jitter_at(std::chrono::system_clock::time_point wall_now) {
  const auto since_epoch = wall_now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return MIN_RETRY_JITTER;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const auto sub_second = static_cast<std::uint64_t>(nanos % 1'000'000'000);
  return MIN_RETRY_JITTER + std::chrono::milliseconds(sub_second % RETRY_JITTER_SPREAD_MS);
}

std::chrono::milliseconds retry_jitter() { return retry_jitter_at(std::chrono::system_clock::now()); }

boost::asio::awaitable<Result<Json>> MoodleClient::post_form(url::Url url, FormPairs form, std::uint64_t max_bytes,
                                                             Retry retry, const json::JsonParts& parts) {
  // Same request as post_form_reply, with the body text never kept.
  Result<JsonReply> reply = co_await post_form_reply(std::move(url), std::move(form), max_bytes, retry, parts, false);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return std::move(reply->value);
}

boost::asio::awaitable<Result<JsonReply>> MoodleClient::post_form_reply(url::Url url, FormPairs form,
                                                                        std::uint64_t max_bytes, Retry retry,
                                                                        const json::JsonParts& parts, bool keep_text) {
  std::optional<MonotonicClock::duration> pending_delay;
  // Each loop turn is one HTTP attempt, preceded by the wait chosen after a failed first attempt.
  for (std::uint32_t attempt = 0; attempt < MAX_POST_ATTEMPTS; ++attempt) {
    if (pending_delay) {
      // std::exchange clears the pending delay, so each wait happens once.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, *std::exchange(pending_delay, {}));
      auto [waited] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      // Only cancellation ends a timer wait early; the request is being abandoned.
      if (waited) co_return unexpected(CoreError::timeout());
    }
    // Every attempt, the retry included, draws on the operation budget. A deadline that passed
    // during the wait ends the call with a timeout before a second request is sent.
    if (auto granted = take_attempt(); !granted) co_return unexpected(std::move(granted).error());

    std::optional<std::chrono::seconds> retry_after;
    // Overwritten on both branches below.
    Result<JsonReply> outcome = unexpected(CoreError::timeout());
    auto response = co_await http_client_->post_form(url, url::form_urlencode(form));
    if (!response) {
      outcome = unexpected(CoreError::from_http_error(response.error()));
    } else {
      // Retry-After is read before parsing so that a 429 or 5xx reply, which parse_json_response
      // turns into an error, can still set the delay.
      retry_after = retry_after_delay(**response);
      outcome = co_await parse_json_response(**response, max_bytes, parts, keep_text);
    }
    if (outcome) co_return outcome;
    // Only a retryable failure of the first attempt leads to another, so at most two requests are
    // made.
    if (retry == Retry::Never || attempt != 0 || !is_retryable(outcome.error())) co_return outcome;
    ++retry_count_;
    // A valid Retry-After wins over the jittered delay.
    pending_delay = retry_after ? MonotonicClock::duration(*retry_after)
                                : std::chrono::duration_cast<MonotonicClock::duration>(retry_jitter());
  }
  // The loop returns by its second attempt at the latest. This is reached only when
  // MAX_POST_ATTEMPTS is below two and the first attempt failed retryably.
  invariant_failure("a post makes at most two attempts");
}

}  // namespace orvo
