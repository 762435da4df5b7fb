// The HTTP/1.1-over-TLS client: one exchange (with its redirects) per
// post_form, connections from a keep-alive pool, the body streamed to the
// caller under the request's deadline.

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <utility>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>

#include "platform/http/connection.hpp"
#include "platform/http/connection_pool.hpp"
#include "platform/http/http_client_factory.hpp"

namespace orvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// Largest piece next_chunk hands out; the storage it parses into is this size, or the announced
// Content-Length when that is smaller.
constexpr std::size_t BODY_CHUNK_BYTES = 64 * 1024;
// Room of the buffer a response is read through. Each read asks for at most
// the room left, so a small buffer that the parser keeps emptying would read a
// long body a few hundred bytes at a time, a TLS read and a parser call each.
constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;
// Cap on each response head, set on every parser start creates; a longer head ends the read with
// header_limit, which head_error reports as "response headers too large".
constexpr std::uint32_t MAX_RESPONSE_HEADER_BYTES = 64 * 1024;
// A redirect response's body is read (and dropped) up to this size so that its
// connection can carry the next request; a longer one closes the connection.
constexpr std::size_t MAX_DRAINED_REDIRECT_BODY_BYTES = 64 * 1024;
// Port used when the URL's port_or_default gives none; it also goes into the pool key through
// authority.
constexpr std::uint16_t HTTPS_DEFAULT_PORT = 443;

using Clock = std::chrono::steady_clock;
using Pool = ConnectionPool<Connection>;
using Lent = PooledConnection<Connection>;

// A passed deadline and per-operation cancellation come back as these two codes; every error
// mapper below tests them first so they keep the shared texts instead of a socket message.
bool is_timeout(const error_code& ec) { return ec == beast::error::timeout; }
bool is_cancelled(const error_code& ec) { return ec == asio::error::operation_aborted; }

// The peer closed (or reset) the connection.
bool is_closed(const error_code& ec) {
  // Beast's end_of_stream and partial_message count as closures here next to socket and TLS
  // closures; head_error tests partial_message before calling this, so a head cut short keeps its
  // own text.
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::ssl::error::stream_truncated;
}

bool is_http_parse_error(const error_code& ec) {
  // Every beast HTTP error shares the category of end_of_stream, so this matches any parse
  // failure; callers test is_closed first so that end_of_stream and partial_message are reported
  // as closures, not as malformed responses.
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

HttpError send_error(const error_code& ec) {
  if (is_timeout(ec)) return request_timeout_error();
  if (is_cancelled(ec)) return cancelled_error();
  // Texts built here are never marked as time-outs; only the shared helpers for deadline and
  // cancellation decide that.
  if (is_closed(ec)) return HttpError{"connection closed while sending the request", false};
  return HttpError{"could not send the request: " + ec.message(), false};
}

HttpError head_error(const error_code& ec) {
  if (is_timeout(ec)) return request_timeout_error();
  if (is_cancelled(ec)) return cancelled_error();
  // header_limit and partial_message are tested before is_closed and the category test, which
  // would otherwise swallow both.
  if (ec == bhttp::error::header_limit) return HttpError{"response headers too large", false};
  if (ec == bhttp::error::partial_message) return HttpError{"connection closed mid-response", false};
  if (is_closed(ec)) return HttpError{"connection closed before the response", false};
  if (is_http_parse_error(ec)) return HttpError{"malformed HTTP response", false};
  return HttpError{"could not read the response: " + ec.message(), false};
}

HttpError body_error(const error_code& ec) {
  if (is_timeout(ec)) return request_timeout_error();
  if (is_cancelled(ec)) return cancelled_error();
  // A body cut short (partial_message) lands here through is_closed and reads as "connection
  // closed mid-body".
  if (is_closed(ec)) return HttpError{"connection closed mid-body", false};
  if (is_http_parse_error(ec)) return HttpError{"malformed HTTP response body", false};
  return HttpError{"could not read the response body: " + ec.message(), false};
}

HttpError unexpected_failure(const std::exception& failure) {
  // Any boost system_error escaping a coroutine is reported as cancellation; every other exception
  // gets a fixed text that carries nothing from the exception itself.
  if (dynamic_cast<const boost::system::system_error*>(&failure) != nullptr) return cancelled_error();
  return HttpError{"request failed", false};
}

// Builds the whole request as one string so start sends it with a single write; the Host header
// carries a port only when the URL has one.
std::string request_text(const url::Url& target, std::string_view body, bool get, std::string_view user_agent) {
  std::string text;
  text.reserve(256 + body.size());
  text += get ? "GET " : "POST ";
  text += target.request_target();
  text += " HTTP/1.1\r\nHost: ";
  text += target.host();
  if (target.port()) text += ":" + std::to_string(*target.port());
  text += "\r\n";
  // An empty user agent leaves the User-Agent header out entirely.
  if (!user_agent.empty()) {
    text += "User-Agent: ";
    text += user_agent;
    text += "\r\n";
  }
  // A GET (after a 301, 302 or 303) carries no Content-Type, Content-Length or body.
  if (!get) {
    text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
    text += std::to_string(body.size());
    text += "\r\n";
  }
  text += "\r\n";
  if (!get) text += body;
  return text;
}

// The Content-Length of a parsed head (the parser has checked its syntax);
// none for a chunked body.
std::optional<std::uint64_t> announced_length(const ResponseParser& parser) {
  // A chunked response reports no length even when it also has a Content-Length field.
  if (parser.chunked()) return std::nullopt;
  const auto& fields = parser.get();
  auto field = fields.find(bhttp::field::content_length);
  if (field == fields.end()) return std::nullopt;
  std::uint64_t length = 0;
  auto text = field->value();
  // A value too large for 64 bits gives result_out_of_range and so no length.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc()) return std::nullopt;
  return length;
}

// Only these three switch the next request to a bodiless GET; 307 and 308 resend the POST with the
// same body.
bool resent_as_get(unsigned status) { return status == 301 || status == 302 || status == 303; }

// What the client shares with its responses: they give clean connections back.
class ClientState : public std::enable_shared_from_this<ClientState> {
 public:
  // pool_ is built from settings_.pool_idle_timeout, which works because settings_ is declared,
  // and so initialised, before pool_.
  ClientState(asio::any_io_executor executor, HttpClientSettings settings, ProxySettings proxies,
              std::shared_ptr<asio::ssl::context> tls)
      : settings_(std::move(settings)),
        proxies_(std::move(proxies)),
        tls_(std::move(tls)),
        pool_(std::make_shared<Pool>(settings_.pool_idle_timeout)),
        sweep_(std::move(executor)) {}

  const HttpClientSettings& settings() const { return settings_; }
  const ProxySettings& proxies() const { return proxies_; }
  asio::ssl::context& tls() { return *tls_; }

  Lent take(const std::string& key) {
    // The pool returns the newest idle connection for the key that still passes idle_and_open,
    // closing expired or dropped ones on the way; the handle is marked reused so send may retry
    // once on it.
    auto idle = pool_->take(key, Clock::now(), [](Connection& connection) { return connection.idle_and_open(); });
    if (!idle) return Lent();
    return Lent(pool_, key, std::move(idle), true);
  }

  Lent lend_new(const std::string& key, std::unique_ptr<Connection> connection) {
    // Marked not reused, so a failure on it is never retried by send.
    return Lent(pool_, key, std::move(connection), false);
  }

  void give_back(Lent& lent) {
    // The deadline is cleared while the handle still holds the connection, since release empties
    // it; a pooled connection must not end at its last request's deadline.
    lent->clear_deadline();
    lent.release(Clock::now());
    arm_sweep();
  }

 private:
  // Closes idle connections as they expire; armed only while some are idle.
  void arm_sweep() {
    // One wait at a time: the pending one re-arms after firing. Later returns expire later, so it
    // already targets the oldest. Example with 90 s: returns at 0 s and 10 s arm one wait for 90
    // s; it closes the first and re-arms for 100 s.
    if (sweep_armed_) return;
    std::optional<Clock::time_point> next = pool_->next_expiry();
    if (!next) return;
    sweep_armed_ = true;
    sweep_.expires_at(*next);
    // The handler keeps only a weak pointer, so a pending wait does not keep the client state
    // alive; an error such as cancellation clears the flag and stops the sweep.
    sweep_.async_wait([weak = weak_from_this()](const error_code& ec) {
      auto self = weak.lock();
      if (!self) return;
      self->sweep_armed_ = false;
      if (ec) return;
      self->pool_->close_expired(Clock::now());
      self->arm_sweep();
    });
  }

  HttpClientSettings settings_;
  ProxySettings proxies_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::shared_ptr<Pool> pool_;
  asio::steady_timer sweep_;
  bool sweep_armed_ = false;
};

class Response final : public HttpResponse {
 public:
  Response(Lent connection, Deadline deadline, std::weak_ptr<ClientState> client)
      : connection_(std::move(connection)), deadline_(deadline), client_(std::move(client)) {
    // Reserving the full room up front lets each read ask for up to 64 KiB from the start.
    buffer_.reserve(READ_BUFFER_BYTES);
  }

  struct StartFailure {
    HttpError error;
    bool before_any_reply = false;  // nothing came back: the peer had closed the connection
  };

  bool reused_connection() const { return connection_.reused(); }

  // Sends the request and reads the final response's head (interim 1xx
  // responses are skipped).
  asio::awaitable<Expected<Unit, StartFailure>> start(const std::string& request) {
    // Any failed write except a time-out or cancellation counts as before any reply, so send may
    // retry a reused connection on a new one.
    error_code ec = co_await connection_->write(request, deadline_);
    if (ec) {
      connection_.discard();
      co_return unexpected(StartFailure{send_error(ec), !is_timeout(ec) && !is_cancelled(ec)});
    }
    for (;;) {
      // A new parser per head: an interim 1xx head is a complete message. The buffer is kept, so
      // bytes read past that head are parsed next.
      parser_.emplace();
      parser_->header_limit(MAX_RESPONSE_HEADER_BYTES);
      // Lifts beast's default body cap; body size is bounded only by the deadline.
      parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
      ec = co_await connection_->read_header(buffer_, *parser_, deadline_);
      if (ec) {
        // True only when the peer closed with no byte received, as when a pooled connection was
        // already dropped by the server; partial_message means part of a head arrived, so it is
        // excluded.
        bool nothing_received = buffer_.size() == 0 && is_closed(ec) && ec != bhttp::error::partial_message;
        connection_.discard();
        co_return unexpected(StartFailure{head_error(ec), nothing_received});
      }
      unsigned code = parser_->get().result_int();
      // The loop ends at any code outside 100 to 199 and at 101. Example: a 100 Continue head
      // loops to read again; a following 200 head breaks out.
      if (code < 100 || code > 199 || code == 101) break;
    }
    content_length_ = announced_length(*parser_);
    // A body already complete, such as Content-Length: 0, gives the connection back now;
    // next_chunk then sees an empty handle and reports the end at once.
    if (parser_->is_done()) finish();
    co_return Unit{};
  }

  unsigned status() const override { return parser_->get().result_int(); }
  std::string_view reason() const override { return parser_->get().reason(); }

  std::optional<std::string> header(std::string_view name) const override {
    const auto& fields = parser_->get();
    // Beast's field lookup ignores case and yields the first field of that name.
    auto found = fields.find(beast::string_view(name.data(), name.size()));
    if (found == fields.end()) return std::nullopt;
    return std::string(found->value());
  }

  std::optional<std::uint64_t> content_length() const override { return content_length_; }

  asio::awaitable<Expected<std::optional<std::string>, HttpError>> next_chunk() override {
    // A failure sticks: every later call repeats it. An empty handle, after finish, means the body
    // has ended.
    if (failure_) co_return unexpected(*failure_);
    if (!connection_) co_return std::optional<std::string>();
    try {
      if (storage_.empty()) {
        std::size_t size = BODY_CHUNK_BYTES;
        // Sized once and reused. Example: Content-Length 10 gives 10 bytes, 1 MiB gives 64 KiB,
        // and 0 is raised to 1 so the storage is never empty.
        if (content_length_) size = std::clamp<std::uint64_t>(*content_length_, 1, size);
        storage_.resize(size);
      }
      for (;;) {
        // The buffer body writes into storage and counts body.size down as it fills, so the bytes
        // produced are the storage size minus what is left.
        auto& body = parser_->get().body();
        body.data = storage_.data();
        body.size = storage_.size();
        body.more = true;
        error_code ec = co_await connection_->read_some(buffer_, *parser_, deadline_);
        // need_buffer only means the storage is full; its bytes are returned and the next call
        // hands the storage in again.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) co_return unexpected(fail(body_error(ec), is_timeout(ec) || is_cancelled(ec)));
        std::size_t produced = storage_.size() - parser_->get().body().size;
        bool done = parser_->is_done();
        // finish runs before the last bytes are returned, so the connection goes back as soon as
        // the body ends even if the caller never asks again.
        if (done) finish();
        if (produced > 0) co_return std::optional<std::string>(std::string(storage_.data(), produced));
        // A read that produced no body bytes, such as one that only parsed chunk framing, loops
        // for another read.
        if (done) co_return std::optional<std::string>();
      }
    } catch (const std::exception& failure) {
      // Exceptions count as interrupted, so drain reports them instead of swallowing them.
      co_return unexpected(fail(unexpected_failure(failure), true));
    }
  }

  // Reads the rest of the body and drops it. Time-outs and cancellation are
  // reported; any other failure just costs the connection.
  asio::awaitable<Expected<Unit, HttpError>> drain(std::size_t limit) {
    std::size_t total = 0;
    for (;;) {
      auto chunk = co_await next_chunk();
      if (!chunk) {
        // Any other failure has already discarded the connection through fail, so the redirect
        // goes on over a new one.
        if (interrupted_) co_return unexpected(chunk.error());
        co_return Unit{};
      }
      if (!*chunk) co_return Unit{};
      total += (*chunk)->size();
      // Example with a 64 KiB limit: once the running total passes 65536 bytes the connection is
      // closed and drain still succeeds.
      if (total > limit) {
        connection_.discard();
        co_return Unit{};
      }
    }
  }

 private:
  // The whole response has been read: a clean keep-alive connection goes back.
  void finish() {
    auto client = client_.lock();
    // Pooled only while the client lives, the response allows keep-alive, no unread bytes sit in
    // the buffer (they would belong to no request) and the status is not 101.
    bool reusable = client && parser_->keep_alive() && buffer_.size() == 0 && parser_->get().result_int() != 101;
    if (reusable) {
      client->give_back(connection_);
    } else {
      connection_.discard();
    }
  }

  // The body read failed; `interrupted` for a time-out or cancellation.
  HttpError fail(HttpError error, bool interrupted) {
    // Discarding first means a connection that saw a failure is never pooled.
    connection_.discard();
    failure_ = error;
    interrupted_ = interrupted;
    return error;
  }

  Lent connection_;
  Deadline deadline_;
  std::weak_ptr<ClientState> client_;
  beast::flat_buffer buffer_;
  std::optional<ResponseParser> parser_;
  std::vector<char> storage_;
  std::optional<HttpError> failure_;
  bool interrupted_ = false;
  std::optional<std::uint64_t> content_length_;
};

class Client final : public HttpClient {
 public:
  explicit Client(std::shared_ptr<ClientState> state) : state_(std::move(state)) {}

  asio::awaitable<Expected<std::unique_ptr<HttpResponse>, HttpError>> post_form(const url::Url& target,
                                                                                std::string body) override {
    try {
      // Exceptions out of the exchange become an HttpError through unexpected_failure.
      co_return co_await exchange(target, std::move(body));
    } catch (const std::exception& failure) {
      co_return unexpected(unexpected_failure(failure));
    }
  }

 private:
  asio::awaitable<Expected<std::unique_ptr<HttpResponse>, HttpError>> exchange(const url::Url& target,
                                                                               std::string body) {
    const HttpClientSettings& settings = state_->settings();
    // One deadline covers every hop: with 20 s in total, a first hop taking 15 s leaves 5 s for
    // the next.
    Deadline deadline = Clock::now() + settings.total_timeout;
    // Grows by one URL per followed redirect and is handed to the policy; the loop ends only by
    // returning, so a chain is bounded by the policy's Stop or Fail and by the deadline.
    std::vector<url::Url> requested{target};
    bool get = false;
    for (;;) {
      const url::Url& current = requested.back();
      auto sent = co_await send(current, body, get, deadline);
      if (!sent) co_return unexpected(std::move(sent).error());
      std::unique_ptr<Response> response = std::move(sent).value();
      unsigned code = response->status();
      if (code < 300 || code > 399 || !settings.redirect_policy) co_return std::unique_ptr<HttpResponse>(std::move(response));
      std::optional<std::string> location = response->header("Location");
      if (!location) co_return std::unique_ptr<HttpResponse>(std::move(response));
      // Location is resolved against the URL that answered, so a relative path is allowed.
      auto next = url::Url::parse(*location, &current);
      if (!next) co_return std::unique_ptr<HttpResponse>(std::move(response));  // nowhere to go: the 3xx is the reply
      RedirectDecision decision = settings.redirect_policy(requested, *next);
      if (decision.action == RedirectAction::Stop) co_return std::unique_ptr<HttpResponse>(std::move(response));
      if (decision.action == RedirectAction::Fail) {
        co_return unexpected(
            HttpError{decision.failure_text.empty() ? "redirect refused" : decision.failure_text, false});
      }
      // Draining before the reset lets a clean connection go back to the pool for the next hop.
      auto drained = co_await response->drain(MAX_DRAINED_REDIRECT_BODY_BYTES);
      if (!drained) co_return unexpected(std::move(drained).error());
      response.reset();
      if (resent_as_get(code)) {
        get = true;
        body.clear();
      }
      requested.push_back(std::move(*next));
    }
  }

  // One request and its response head, on a pooled connection or a new one.
  // A reused connection that turns out closed before any reply is replaced
  // by a new one once.
  asio::awaitable<Expected<std::unique_ptr<Response>, HttpError>> send(const url::Url& target,
                                                                       const std::string& body, bool get,
                                                                       Deadline deadline) {
    // Every hop is checked here, so a redirect to a non-https URL fails the exchange.
    if (target.scheme() != "https" || !target.has_host() || target.host().empty()) {
      co_return unexpected(HttpError{"only https URLs are supported", false});
    }
    const HttpClientSettings& settings = state_->settings();
    Route route{std::string(target.host()), target.port_or_default().value_or(HTTPS_DEFAULT_PORT), nullptr};
    route.proxy = state_->proxies().proxy_for(route.host);
    // Connections are shared only between requests with the same host, port and route, e.g.
    // "host:443|direct".
    std::string key = authority(route.host, route.port) + "|" + (route.proxy ? route.proxy->identity() : "direct");
    std::string request = request_text(target, body, get, settings.user_agent);

    for (bool first_try = true;; first_try = false) {
      // The loop runs at most twice, and only the first pass looks in the pool.
      Lent connection = first_try ? state_->take(key) : Lent();
      if (!connection) {
        // Example: with 5 s left of the request and a 10 s connect time-out, opening gets 5 s; if
        // it times out, deadline <= connect_limit and the request time-out is reported.
        Deadline connect_limit = Clock::now() + settings.connect_timeout;
        auto opened = co_await open_connection(state_->tls(), route, std::min(deadline, connect_limit),
                                               settings.user_agent);
        if (!opened) {
          // When the request's own limit came first, that is the time-out to report.
          if (opened.error().timeout && deadline <= connect_limit) co_return unexpected(request_timeout_error());
          co_return unexpected(std::move(opened).error());
        }
        connection = state_->lend_new(key, std::move(opened).value());
      }
      // start discards the connection itself on failure, so the response can be dropped on retry.
      auto response = std::make_unique<Response>(std::move(connection), deadline, state_);
      auto started = co_await response->start(request);
      if (started) co_return response;
      // Only a reused connection closed before any reply earns the one retry, on a new connection.
      if (first_try && response->reused_connection() && started.error().before_any_reply) continue;
      co_return unexpected(std::move(started).error().error);
    }
  }

  std::shared_ptr<ClientState> state_;
};

}  // namespace

Expected<std::shared_ptr<HttpClient>, HttpError> make_http_client_with(asio::any_io_executor executor,
                                                                       HttpClientSettings settings,
                                                                       ProxySettings proxies) {
  // One TLS context is built per client and shared by all its connections.
  auto tls = make_tls_context();
  if (!tls) return unexpected(std::move(tls).error());
  auto state = std::make_shared<ClientState>(std::move(executor), std::move(settings), std::move(proxies),
                                             std::move(tls).value());
  return std::shared_ptr<HttpClient>(std::make_shared<Client>(std::move(state)));
}

Expected<std::shared_ptr<HttpClient>, HttpError> make_http_client(asio::any_io_executor executor,
                                                                  HttpClientSettings settings) {
  // A proxy setting that cannot be used fails building the client, before any state exists.
  auto proxies = proxy_settings_from(process_environment());
  if (!proxies) return unexpected(std::move(proxies).error());
  return make_http_client_with(std::move(executor), std::move(settings), std::move(proxies).value());
}

}  // namespace orvo::http
