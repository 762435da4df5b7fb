#pragma once
// TestLms: a scriptable fake Moodle site over HTTPS on loopback, with a
// throwaway CA and a CONNECT proxy in front of it.
//
//   using namespace orvo::test;
//   TestLms lms;                                   // server, proxy and CA, each on its own thread
//   lms.on_path("/login/token.php", Reply::sample("login_token_success"));
//   lms.on_function("core_webservice_get_site_info", Reply::sample("core_webservice_get_site_info"));
//   lms.on(Match::for_function("mod_assign_get_submission_status").param("assignid", "42"),
//          Reply::with_status(503));               // the most specific matching rule answers
//   lms.on_function("core_enrol_get_users_courses",
//                   {Reply::with_status(503), Reply::sample("core_enrol_get_users_courses")});
//                                                  // replies in turn; the last one repeats
//   lms.serve_sample_site();                       // every function of tests/fixtures/moodle-replies
//
//   ProcessOptions options;
//   options.env = lms.env();                       // HTTPS_PROXY, SSL_CERT_FILE, NO_PROXY
//   run_process(input, options);                   // the real binary: the compiled-in origin
//                                                  // never resolves, every exchange goes
//                                                  // through the proxy to this server
//   Then inspect what arrived:
//
//   lms.count_function("core_webservice_get_site_info")   // exchanges per wsfunction
//   lms.exchanges()[0].form                               // form pairs in order, decoded
//   lms.exchanges()[0].header("User-Agent")
//   lms.max_in_flight(), lms.connections_accepted(), lms.proxy().connect_requests()
//
// Transport tests talk to it directly at lms.url("/path") (https://localhost:<port>/path),
// trusting its CA through SSL_CERT_FILE (support/http_fetch.hpp has ScopedEnv).
// Replies script status, headers, body, delays, chunking, a wrong
// Content-Length, a connection dropped mid-body, raw bytes and redirects (see Reply).
// A delayed reply notices at once when the client goes away (open_connections()).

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

#include "platform/json/json.hpp"
#include "support/name_values.hpp"
#include "support/test_pki.hpp"
#include "support/test_proxy.hpp"

namespace orvo::test {

// "now" of the sample replies (2026-12-14T13:40:00Z).
inline constexpr std::int64_t SAMPLE_NOW = 1797255600;

// A reply file of tests/fixtures/moodle-replies by its name without ".json"
// (the wsfunction, or login_token_success, rest_error_invalidtoken, ...).
Json sample_reply(std::string_view name);
// Adds `seconds` to every non-zero integer time field (time*, *date, created,
// modified, lastaccess, ...) anywhere in `value`: shift by (now - SAMPLE_NOW)
// to move the samples to a test's own now.
void shift_times(Json& value, std::int64_t seconds);

// What the server sends back for one exchange.
struct Reply {
  unsigned status = 200;
  std::string reason;       // empty: the standard phrase
  NameValues headers;       // sent in order, before the framing headers
  std::string body;
  std::chrono::milliseconds delay{0};       // wait before anything is sent
  std::chrono::milliseconds body_delay{0};  // wait after the head, and between chunks
  std::optional<std::size_t> chunk_size;    // chunked transfer coding in pieces of this size
  std::optional<std::uint64_t> announced_length;  // a Content-Length other than the body's size
  std::optional<std::size_t> drop_after;    // close the TCP connection after this many body bytes
  bool drop_without_reply = false;          // close the connection at once, sending nothing
  bool close = false;                       // "Connection: close" and close after the reply
  std::optional<std::string> raw;           // sent as is in place of the composed reply

  static Reply with_status(unsigned status);  // no body
  static Reply text(unsigned status, std::string body, std::string content_type = "text/plain");
  static Reply json(const Json& value, unsigned status = 200);
  static Reply json_text(std::string body, unsigned status = 200);
  static Reply sample(std::string_view name);  // json(sample_reply(name))
  static Reply redirect(unsigned status, std::string location);
  static Reply dropped();                      // the connection closes with no reply at all
  static Reply raw_bytes(std::string bytes);   // malformed replies, interim responses, ...

  Reply& with_header(std::string name, std::string value);
  Reply& after(std::chrono::milliseconds wait);
  Reply& slow_body(std::chrono::milliseconds wait);
  Reply& chunked(std::size_t size);
  Reply& announcing(std::uint64_t content_length);
  Reply& dropping_after(std::size_t body_bytes);
  Reply& closing();
};

// Which exchanges a rule answers. Every condition given must hold; parameters
// are looked up among the form pairs and the query's pairs.
struct Match {
  std::optional<std::string> path;      // the request path without query
  std::optional<std::string> function;  // the wsfunction parameter
  NameValues params;

  static Match any();
  static Match for_path(std::string path);
  static Match for_function(std::string function);
  Match& param(std::string name, std::string value);
  std::size_t specificity() const;
};

// One exchange as the server received it.
struct Exchange {
  std::size_t connection = 0;  // serial number of the connection that carried it, from 1
  std::string server_name;     // the TLS server name (SNI) of that connection; empty when none was sent
  std::string method;
  std::string target;          // path and query as in the request line
  std::string path;
  NameValues query;            // decoded query pairs
  NameValues form;             // decoded form pairs, in order
  NameValues headers;          // in order, as received
  std::string body;
  bool scripted = false;       // false when no rule matched (answered 404)

  std::optional<std::string> header(std::string_view name) const;  // first value, any case
  std::optional<std::string> param(std::string_view name) const;   // form first, then query
  std::string function() const;                                   // wsfunction, or empty
};

struct TestLmsOptions {
  // Names on the server certificate; empty: the origin's host, localhost and 127.0.0.1.
  std::vector<std::string> certificate_names;
  // The server certificate comes from another CA than ca_file() (an untrusted server).
  bool untrusted_certificate = false;
  // Answer TLS 1.2 at most (TLS 1.3 otherwise allowed).
  bool tls12_only = false;
};

class TestLms {
 public:
  TestLms();
  explicit TestLms(TestLmsOptions options);
  ~TestLms();
  TestLms(const TestLms&) = delete;
  TestLms& operator=(const TestLms&) = delete;

  // Scripting (thread-safe; takes effect for the next exchange). The most
  // specific matching rule answers; among equals, the one added last.
  void on(Match match, Reply reply);
  void on(Match match, std::vector<Reply> replies);  // in turn; the last repeats
  void on_path(std::string path, Reply reply);
  void on_path(std::string path, std::vector<Reply> replies);
  void on_function(std::string function, Reply reply);
  void on_function(std::string function, std::vector<Reply> replies);
  // The token login and every web-service function of the sample replies.
  void serve_sample_site();
  void clear_rules();

  // Inspection (thread-safe snapshots).
  std::vector<Exchange> exchanges() const;
  std::size_t exchange_count() const;
  std::size_t count_function(std::string_view function) const;
  std::size_t count_path(std::string_view path) const;
  std::size_t connections_accepted() const;  // TCP connections accepted so far
  std::size_t open_connections() const;      // currently open
  std::size_t max_in_flight() const;         // most exchanges between request and end of reply at once
  void reset_log();                          // forgets exchanges and resets the counters
  void clear_exchanges();                    // forgets exchanges only (long benchmark runs)

  // Addresses and environment.
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;         // https://localhost:<port><path>
  std::string origin_url(std::string_view path = "/") const;  // the compiled-in origin + path
  const TestPki& pki() const { return *pki_; }
  const std::string& ca_file() const { return pki_->ca_file(); }
  TestProxy& proxy() { return *proxy_; }
  // KEY=VALUE entries for a child process (ProcessOptions::env): HTTPS_PROXY
  // (the proxy), SSL_CERT_FILE (the test CA), NO_PROXY and no_proxy (empty).
  std::vector<std::string> env() const;

 private:
  struct State;
  std::unique_ptr<TestPki> pki_;
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::unique_ptr<TestProxy> proxy_;
};

// The compiled-in origin's host ("lms.quorin.example").
std::string origin_host();

// Polls `condition` until it holds or `limit` passes; true when it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace orvo::test
