/*
 * Runs an HTTPS loopback server that plays a scripted Moodle for tests. Tests add rules, a Match
 * with a list of Replies, and each request is decoded into an Exchange, logged, and answered by
 * the most specific matching rule. Replies can be delayed, chunked, cut short, sent as raw bytes
 * or dropped, and every wait watches the socket so a departed client ends it at once. A TestProxy
 * in front and a TestPki certificate let a client reach it through the settings env() returns. One
 * mutex in State guards rules, log and counters, which test threads read while the server's
 * coroutines write them.
 */
#include "support/test_lms.hpp"

#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <openssl/ssl.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "support/loopback_server.hpp"

namespace orvo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::size_t MAX_REQUEST_BODY_BYTES = 64 * 1024 * 1024;
constexpr std::uint32_t MAX_REQUEST_HEADER_BYTES = 64 * 1024;
// How often a wait checks the socket, so a long delay ends within about this long after the client
// leaves.
constexpr std::chrono::milliseconds PEER_WATCH_INTERVAL{5};

// Example: "timemodified", "duedate" and "lastaccess" are time keys; "id" is not.
bool is_time_key(std::string_view key) {
  static constexpr std::string_view OTHER_TIME_KEYS[] = {"created", "modified", "lastaccess", "lastmodified"};
  if (key.starts_with("time") || key.ends_with("date")) return true;
  return std::find(std::begin(OTHER_TIME_KEYS), std::end(OTHER_TIME_KEYS), key) != std::end(OTHER_TIME_KEYS);
}

// Array elements inherit the key of the array holding them, so every integer in a list under a
// time key is shifted. A zero time stays zero, and non-integer values never change.
void shift_under(Json& value, std::string_view key, std::int64_t seconds) {
  if (value.is_object()) {
    for (auto& [child_key, child] : value.items()) shift_under(child, child_key, seconds);
  } else if (value.is_array()) {
    for (Json& child : value) shift_under(child, key, seconds);
  } else if (value.is_number_integer() && is_time_key(key)) {
    std::optional<std::int64_t> time = json_i64(value);
    if (time && *time != 0) value = *time + seconds;
  }
}

std::filesystem::path samples_directory() { return std::filesystem::path(ORVO_FIXTURES_DIR) / "moodle-replies"; }

}  // namespace

// Reads the named JSON file from the fixtures' moodle-replies directory; throws, naming the file,
// when it is missing or is not valid JSON.
Json sample_reply(std::string_view name) {
  std::filesystem::path file = samples_directory() / (std::string(name) + ".json");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("no sample reply " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::read(text.str());
  if (!value) throw std::runtime_error("sample reply " + file.string() + ": " + value.error());
  return std::move(value).value();
}

// The empty starting key means a bare top-level number is never shifted.
void shift_times(Json& value, std::int64_t seconds) { shift_under(value, "", seconds); }

// Reply ------------------------------------------------------------------

Reply Reply::with_status(unsigned status) {
  Reply reply;
  reply.status = status;
  return reply;
}

Reply Reply::text(unsigned status, std::string body, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", std::move(content_type));
  return reply;
}

Reply Reply::json(const Json& value, unsigned status) { return json_text(json::to_text(value), status); }

Reply Reply::json_text(std::string body, unsigned status) {
  return text(status, std::move(body), "application/json; charset=utf-8");
}

Reply Reply::sample(std::string_view name) { return json(sample_reply(name)); }

Reply Reply::redirect(unsigned status, std::string location) {
  Reply reply = with_status(status);
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

Reply Reply::dropped() {
  Reply reply;
  reply.drop_without_reply = true;
  return reply;
}

Reply Reply::raw_bytes(std::string bytes) {
  Reply reply;
  reply.raw = std::move(bytes);
  return reply;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
Reply& Reply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}
Reply& Reply::slow_body(std::chrono::milliseconds wait) {
  body_delay = wait;
  return *this;
}
// A size of 0 becomes 1 so the write loop always advances through the body.
Reply& Reply::chunked(std::size_t size) {
  chunk_size = std::max<std::size_t>(size, 1);
  return *this;
}
// The announced length replaces the body size in Content-Length, letting header and body disagree.
Reply& Reply::announcing(std::uint64_t content_length) {
  announced_length = content_length;
  return *this;
}
Reply& Reply::dropping_after(std::size_t body_bytes) {
  drop_after = body_bytes;
  return *this;
}
Reply& Reply::closing() {
  close = true;
  return *this;
}

// Match and Exchange ------------------------------------------------------

Match Match::any() { return Match{}; }

Match Match::for_path(std::string path) {
  Match match;
  match.path = std::move(path);
  return match;
}

Match Match::for_function(std::string function) {
  Match match;
  match.function = std::move(function);
  return match;
}

Match& Match::param(std::string name, std::string value) {
  params.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Counts path, function and each param; answer breaks ties in favour of the rule added later.
std::size_t Match::specificity() const {
  return (path ? 1 : 0) + (function ? 1 : 0) + params.size();
}

std::optional<std::string> Exchange::header(std::string_view name) const {
  return first_value_any_case(headers, name);
}

// A form value wins over a query value of the same name.
std::optional<std::string> Exchange::param(std::string_view name) const {
  if (auto value = first_value(form, name)) return value;
  return first_value(query, name);
}

std::string Exchange::function() const { return param("wsfunction").value_or(""); }

namespace {

// Every constraint given must hold; each param must appear as that exact name and value in either
// the form or the query.
bool matches(const Match& match, const Exchange& exchange) {
  if (match.path && *match.path != exchange.path) return false;
  if (match.function && *match.function != exchange.function()) return false;
  for (const auto& [name, value] : match.params) {
    bool found = false;
    for (const NameValues* pairs : {&exchange.form, &exchange.query}) {
      for (const auto& [key, candidate] : *pairs) found = found || (key == name && candidate == value);
    }
    if (!found) return false;
  }
  return true;
}

// Without a custom reason the standard phrase for the status code is used.
std::string reason_of(const Reply& reply) {
  if (!reply.reason.empty()) return reply.reason;
  std::string_view standard = http::obsolete_reason(static_cast<http::status>(reply.status));
  return std::string(standard);
}

std::string hex(std::size_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

}  // namespace

// The server ---------------------------------------------------------------

struct TestLms::State {
  struct Rule {
    Match match;
    std::vector<Reply> replies;
    // Counts replies served from this rule; once past the list, its last reply repeats.
    std::size_t used = 0;
  };

  mutable std::mutex mutex;
  std::vector<Rule> rules;  // in the order added
  std::vector<Exchange> exchanges;
  std::size_t accepted = 0;
  std::size_t serial = 0;  // of the last connection accepted; never reset
  std::size_t open = 0;
  // Exchanges answered but not yet fully written; max_in_flight keeps the peak.
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  std::optional<asio::ssl::context> tls;
  std::unique_ptr<LoopbackServer> server;  // last: stops before the rest goes

  // Picks the matching rule with the highest specificity, the later one on a tie, and logs the
  // exchange even when nothing matches. It counts the exchange in flight before returning, even
  // for the 404, so exchange_done must follow every call. A rule with three replies serves them as
  // 0, 1, 2, 2, 2. The reply is returned as a copy because rules can change once the lock is
  // released.
  Reply answer(Exchange& exchange) {
    std::lock_guard lock(mutex);
    Rule* best = nullptr;
    for (Rule& rule : rules) {
      if (!matches(rule.match, exchange)) continue;
      if (best == nullptr || rule.match.specificity() >= best->match.specificity()) best = &rule;
    }
    exchange.scripted = best != nullptr;
    exchanges.push_back(exchange);
    ++in_flight;
    max_in_flight = std::max(max_in_flight, in_flight);
    if (best == nullptr) return Reply::text(404, "no reply scripted\n");
    const Reply& reply = best->replies[std::min(best->used, best->replies.size() - 1)];
    ++best->used;
    return reply;
  }

  void exchange_done() {
    std::lock_guard lock(mutex);
    --in_flight;
  }

  asio::awaitable<void> serve(tcp::socket socket);
};

namespace {

using TlsStream = asio::ssl::stream<tcp::socket>;

// The path is the target up to '?'. The body is decoded as a form only for a urlencoded
// Content-Type, and headers keep their names as sent.
Exchange exchange_from(const http::request<http::string_body>& request, std::size_t connection,
                       const std::string& server_name) {
  Exchange exchange;
  exchange.connection = connection;
  exchange.server_name = server_name;
  exchange.method = std::string(request.method_string());
  exchange.target = std::string(request.target());
  std::size_t question = exchange.target.find('?');
  exchange.path = exchange.target.substr(0, question);
  if (question != std::string::npos) exchange.query = decode_form(exchange.target.substr(question + 1));
  for (const auto& field : request) exchange.headers.emplace_back(field.name_string(), field.value());
  exchange.body = request.body();
  auto content_type = exchange.header("Content-Type");
  if (content_type && content_type->starts_with("application/x-www-form-urlencoded")) {
    exchange.form = decode_form(exchange.body);
  }
  return exchange;
}

// Whether the client has closed (or reset) its end of the connection.
bool peer_closed(TlsStream& stream) {
  pollfd watched{stream.lowest_layer().native_handle(), POLLRDHUP, 0};
  // A zero timeout makes poll check without blocking.
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Waits, watching the connection: false (at once) when the client goes away.
asio::awaitable<bool> pause(TlsStream& stream, std::chrono::milliseconds wait) {
  // Sleeps in slices of at most PEER_WATCH_INTERVAL. A zero wait returns true at once without
  // checking the socket.
  auto until = std::chrono::steady_clock::now() + wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (std::chrono::steady_clock::now() < until) {
    if (peer_closed(stream)) co_return false;
    timer.expires_at(std::min(until, std::chrono::steady_clock::now() + PEER_WATCH_INTERVAL));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return true;
}

asio::awaitable<bool> send(TlsStream& stream, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// Closes the TCP socket without a TLS close, so the client sees the connection end abruptly.
void drop(TlsStream& stream) {
  boost::system::error_code ignored;
  stream.lowest_layer().close(ignored);
}

// Writes the reply; true when the connection stays open for another exchange.
asio::awaitable<bool> write_reply(TlsStream& stream, const Reply& reply, bool keep_alive_requested) {
  if (!co_await pause(stream, reply.delay)) co_return false;
  if (reply.drop_without_reply) {
    drop(stream);
    co_return false;
  }
  // Setting drop_after always ends in a drop, so such replies announce Connection: close.
  bool keep_alive = keep_alive_requested && !reply.close && !reply.drop_after;
  // Raw bytes go out exactly as given, with no status line or headers added.
  if (reply.raw) co_return co_await send(stream, *reply.raw) && keep_alive;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (reply.chunk_size) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    // Chunked replies carry no Content-Length; otherwise an announced length overrides the real
    // body size.
    head += "Content-Length: " + std::to_string(reply.announced_length.value_or(reply.body.size())) + "\r\n";
  }
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";

  // With no pacing, chunking or cut, head and body go out in one write.
  if (!reply.chunk_size && !reply.drop_after && reply.body_delay.count() == 0) {
    if (!co_await send(stream, head + reply.body)) co_return false;
    co_return keep_alive;
  }
  if (!co_await send(stream, head)) co_return false;
  // Unchunked, the whole body is one piece, so body_delay is waited once before it. An empty body
  // skips the loop, and a chunked one then sends only the terminator.
  std::size_t piece_size = reply.chunk_size.value_or(std::max<std::size_t>(reply.body.size(), 1));
  std::size_t sent = 0;
  for (std::size_t offset = 0; offset < reply.body.size(); offset += piece_size) {
    if (!co_await pause(stream, reply.body_delay)) co_return false;
    std::size_t full = std::min(piece_size, reply.body.size() - offset);
    // Example: a 10-byte body in 4-byte chunks with drop_after 6 sends a full chunk of 4, then a
    // chunk announcing 4 with only 2 bytes and no CRLF, then drops.
    std::size_t size = reply.drop_after ? std::min(full, *reply.drop_after - sent) : full;
    std::string piece = reply.chunk_size ? hex(full) + "\r\n" : std::string();
    piece += reply.body.substr(offset, size);
    if (reply.chunk_size && size == full) piece += "\r\n";
    if (!co_await send(stream, piece)) co_return false;
    sent += size;
    if (reply.drop_after && sent >= *reply.drop_after) {
      drop(stream);
      co_return false;
    }
  }
  // When drop_after exceeds the body, the whole body is sent and the connection is still dropped.
  if (reply.drop_after) {
    drop(stream);
    co_return false;
  }
  if (reply.chunk_size && !co_await send(stream, "0\r\n\r\n")) co_return false;
  co_return keep_alive;
}

}  // namespace

// Counts the connection before the handshake, so one that fails the handshake is still counted as
// accepted.
asio::awaitable<void> TestLms::State::serve(tcp::socket socket) {
  std::size_t connection = 0;
  {
    std::lock_guard lock(mutex);
    ++accepted;
    connection = ++serial;
    ++open;
  }
  // Decrements open on every exit, including handshake and read failures and the coroutine being
  // destroyed.
  struct Closed {
    State& state;
    ~Closed() {
      std::lock_guard lock(state.mutex);
      --state.open;
    }
  } closed{*this};

  TlsStream stream(std::move(socket), *tls);
  auto [handshake_error] =
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (handshake_error) co_return;
  const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
  std::string server_name = sni == nullptr ? "" : sni;
  beast::flat_buffer buffer;
  for (;;) {
    // A fresh parser per request with the shared buffer keeps bytes of a pipelined next request.
    http::request_parser<http::string_body> parser;
    parser.body_limit(MAX_REQUEST_BODY_BYTES);
    parser.header_limit(MAX_REQUEST_HEADER_BYTES);
    auto [read_error, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return;
    Exchange exchange = exchange_from(parser.get(), connection, server_name);
    Reply reply = answer(exchange);
    bool again = co_await write_reply(stream, reply, parser.get().keep_alive());
    // Runs whether or not the write succeeded, balancing the in-flight count that answer raised.
    exchange_done();
    if (!again) break;
  }
  boost::system::error_code ignored;
  stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
  stream.lowest_layer().close(ignored);
}

TestLms::TestLms() : TestLms(TestLmsOptions{}) {}

// Without explicit names, the certificate covers the origin host, localhost and 127.0.0.1. The
// untrusted option issues it from a throwaway TestPki whose CA file is not the one env() points
// to.
TestLms::TestLms(TestLmsOptions options) : pki_(std::make_unique<TestPki>()), state_(std::make_unique<State>()) {
  std::vector<std::string> names = options.certificate_names;
  if (names.empty()) names = {origin_host(), "localhost", "127.0.0.1"};
  if (options.untrusted_certificate) {
    TestPki stranger;
    state_->tls.emplace(server_tls_context(stranger.issue(names), options.tls12_only));
  } else {
    state_->tls.emplace(server_tls_context(pki_->issue(names), options.tls12_only));
  }
  State& state = *state_;
  // The handler keeps a reference to State, which outlives the server because the destructor
  // resets the server first.
  state.server = std::make_unique<LoopbackServer>([&state](tcp::socket socket) { return state.serve(std::move(socket)); });
  port_ = state.server->port();
  state.server->start();
  proxy_ = std::make_unique<TestProxy>(TestProxyOptions{port_, std::nullopt});
}

// The proxy stops before the server, and the server before the rest of State, so no coroutine
// touches State while it is destroyed.
TestLms::~TestLms() {
  proxy_.reset();
  state_->server.reset();
}

void TestLms::on(Match match, Reply reply) { on(std::move(match), std::vector<Reply>{std::move(reply)}); }

void TestLms::on(Match match, std::vector<Reply> replies) {
  // answer indexes the last reply, so a rule needs at least one.
  if (replies.empty()) throw std::invalid_argument("a rule needs at least one reply");
  std::lock_guard lock(state_->mutex);
  state_->rules.push_back(State::Rule{std::move(match), std::move(replies), 0});
}

void TestLms::on_path(std::string path, Reply reply) { on(Match::for_path(std::move(path)), std::move(reply)); }

void TestLms::on_path(std::string path, std::vector<Reply> replies) {
  on(Match::for_path(std::move(path)), std::move(replies));
}

void TestLms::on_function(std::string function, Reply reply) {
  on(Match::for_function(std::move(function)), std::move(reply));
}

void TestLms::on_function(std::string function, std::vector<Reply> replies) {
  on(Match::for_function(std::move(function)), std::move(replies));
}

// Scripts the token endpoint, then each sample file as the function its name gives. Login,
// REST-error and double-underscore files are skipped. The names are sorted so rules are added in a
// stable order whatever the directory order.
void TestLms::serve_sample_site() {
  on_path("/login/token.php", Reply::sample("login_token_success"));
  std::vector<std::string> functions;
  for (const auto& entry : std::filesystem::directory_iterator(samples_directory())) {
    std::string stem = entry.path().stem().string();
    if (entry.path().extension() != ".json" || stem.starts_with("login_") || stem.starts_with("rest_error_") ||
        stem.find("__") != std::string::npos) {
      continue;
    }
    functions.push_back(stem);
  }
  std::sort(functions.begin(), functions.end());
  for (const std::string& function : functions) on_function(function, Reply::sample(function));
}

void TestLms::clear_rules() {
  std::lock_guard lock(state_->mutex);
  state_->rules.clear();
}

std::vector<Exchange> TestLms::exchanges() const {
  std::lock_guard lock(state_->mutex);
  return state_->exchanges;
}

std::size_t TestLms::exchange_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->exchanges.size();
}

std::size_t TestLms::count_function(std::string_view function) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->exchanges.begin(), state_->exchanges.end(),
                                                 [&](const Exchange& e) { return e.function() == function; }));
}

std::size_t TestLms::count_path(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->exchanges.begin(), state_->exchanges.end(),
                                                 [&](const Exchange& e) { return e.path == path; }));
}

std::size_t TestLms::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::size_t TestLms::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::size_t TestLms::max_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_in_flight;
}

void TestLms::reset_log() {
  std::lock_guard lock(state_->mutex);
  state_->exchanges.clear();
  state_->accepted = 0;
  // The peak restarts from the exchanges still in flight, not zero; open connections and serial
  // numbers stay as they are.
  state_->max_in_flight = state_->in_flight;
}

void TestLms::clear_exchanges() {
  std::lock_guard lock(state_->mutex);
  state_->exchanges.clear();
}

std::string TestLms::url(std::string_view path) const {
  // Reaches the server directly on its loopback port; origin_url builds on the configured origin
  // instead.
  return "https://localhost:" + std::to_string(port_) + std::string(path);
}

std::string TestLms::origin_url(std::string_view path) const { return ORVO_LMS_ORIGIN_TEXT + std::string(path); }

std::vector<std::string> TestLms::env() const {
  // Both spellings of the no-proxy variable are set empty so no host bypasses the proxy.
  return {"HTTPS_PROXY=" + proxy_->url(), "SSL_CERT_FILE=" + pki_->ca_file(), "NO_PROXY=", "no_proxy="};
}

std::string origin_host() {
  std::string_view origin = ORVO_LMS_ORIGIN_TEXT;
  origin.remove_prefix(origin.find("://") + 3);
  return std::string(origin.substr(0, origin.find_first_of(":/")));
}

// The condition is checked before the deadline, so one true at the deadline still passes and a
// zero limit checks once; checks are about 5 ms apart.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace orvo::test
