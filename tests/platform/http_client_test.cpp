// The HTTP client against the test LMS: form posts, the keep-alive pool,
// bodies, redirects, proxies and cancellation.
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "platform/http/http_client.hpp"
#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"
#include "support/test_lms.hpp"

namespace orvo::http {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using test::Fetched;
using test::Reply;
using test::TestLms;

class HttpClientTest : public ::testing::Test {
 protected:
  Expected<Fetched, HttpError> post(HttpClient& client, std::string url, std::string body = "a=1",
                                    std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    return test::run_until_done(io, test::fetch(client, std::move(url), std::move(body), limit));
  }

  // Waits on the client's executor (so that its timers run meanwhile).
  void wait(std::chrono::milliseconds duration) {
    test::run_until_done(io, [](std::chrono::milliseconds d) -> asio::awaitable<int> {
      asio::steady_timer timer(co_await asio::this_coro::executor, d);
      co_await timer.async_wait(asio::use_awaitable);
      co_return 0;
    }(duration));
  }

  asio::io_context io;
  TestLms lms;
  test::ScopedEnv trust{"SSL_CERT_FILE", lms.ca_file()};
};

TEST_F(HttpClientTest, PostsTheFormWithTheUserAgentAndNothingElseAsked) {
  lms.on_path("/webservice/rest/server.php", Reply::text(201, "created").with_header("Set-Cookie", "s=1"));
  auto client = test::make_test_client(io);

  auto first = post(*client, lms.url("/webservice/rest/server.php?x=1"), "wstoken=a%20b&wsfunction=f");
  auto second = post(*client, lms.url("/webservice/rest/server.php"), "n=2");

  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(201u, first->status);
  EXPECT_EQ("Created", first->reason);
  EXPECT_EQ("created", first->body);
  EXPECT_EQ(std::optional<std::uint64_t>(7), first->content_length);
  ASSERT_TRUE(second) << second.error().text;
  auto exchanges = lms.exchanges();
  ASSERT_EQ(2u, exchanges.size());
  const test::Exchange& exchange = exchanges[0];
  EXPECT_EQ("POST", exchange.method);
  EXPECT_EQ("/webservice/rest/server.php?x=1", exchange.target);
  EXPECT_EQ("wstoken=a%20b&wsfunction=f", exchange.body);
  EXPECT_EQ("orvo-core/0.1.0", exchange.header("User-Agent"));
  EXPECT_EQ("application/x-www-form-urlencoded", exchange.header("Content-Type"));
  EXPECT_EQ("localhost:" + std::to_string(lms.port()), exchange.header("Host"));
  EXPECT_EQ("localhost", exchange.server_name);
  EXPECT_EQ(std::nullopt, exchange.header("Accept-Encoding"));
  EXPECT_EQ(std::nullopt, exchanges[1].header("Cookie"));
}

TEST_F(HttpClientTest, SequentialExchangesShareOneConnection) {
  lms.on_path("/", Reply::text(200, "ok"));
  auto client = test::make_test_client(io);

  for (int i = 0; i < 5; ++i) {
    auto fetched = post(*client, lms.url("/"));
    ASSERT_TRUE(fetched) << fetched.error().text;
    EXPECT_EQ("ok", fetched->body);
  }

  EXPECT_EQ(5u, lms.exchange_count());
  EXPECT_EQ(1u, lms.connections_accepted());
}

TEST_F(HttpClientTest, ConcurrentExchangesUseOneConnectionEachAndThenReuseThem) {
  lms.on_path("/", Reply::text(200, "ok").after(500ms));
  auto client = test::make_test_client(io);
  auto four = [&]() -> asio::awaitable<int> {
    auto [a, b, c, d] = co_await (test::fetch(*client, lms.url("/")) && test::fetch(*client, lms.url("/")) &&
                                  test::fetch(*client, lms.url("/")) && test::fetch(*client, lms.url("/")));
    co_return int(a.has_value()) + int(b.has_value()) + int(c.has_value()) + int(d.has_value());
  };

  EXPECT_EQ(4, test::run_until_done(io, four()));
  EXPECT_EQ(4, test::run_until_done(io, four()));

  EXPECT_EQ(4u, lms.max_in_flight());
  EXPECT_EQ(4u, lms.connections_accepted());
  EXPECT_EQ(8u, lms.exchange_count());
}

TEST_F(HttpClientTest, ChunkedAndLengthDelimitedBodiesArriveWhole) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += static_cast<char>('a' + i % 26);
  lms.on_path("/chunked", Reply::text(200, body).chunked(777));
  lms.on_path("/length", Reply::text(200, body));
  lms.on_path("/empty", Reply::with_status(204));
  auto client = test::make_test_client(io);

  auto chunked = post(*client, lms.url("/chunked"));
  auto length = post(*client, lms.url("/length"));
  auto empty = post(*client, lms.url("/empty"));

  ASSERT_TRUE(chunked) << chunked.error().text;
  EXPECT_EQ(body, chunked->body);
  EXPECT_EQ(std::nullopt, chunked->content_length);
  ASSERT_TRUE(length) << length.error().text;
  EXPECT_EQ(body, length->body);
  EXPECT_EQ(std::optional<std::uint64_t>(body.size()), length->content_length);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(204u, empty->status);
  EXPECT_EQ("", empty->body);
  EXPECT_EQ(1u, lms.connections_accepted());
}

TEST_F(HttpClientTest, StoppingAtABodyLimitReadsOneChunkAndClosesTheConnection) {
  lms.on_path("/big", Reply::text(200, std::string(4 * 1024 * 1024, 'x')));
  lms.on_path("/small", Reply::text(200, "ok"));
  auto client = test::make_test_client(io);

  auto big = post(*client, lms.url("/big"), "a=1", 1000);
  auto small = post(*client, lms.url("/small"));

  ASSERT_TRUE(big) << big.error().text;
  EXPECT_TRUE(big->stopped_early);
  EXPECT_LE(big->body.size(), 1000u);
  EXPECT_LE(big->chunk_sizes.back(), 64u * 1024u);
  ASSERT_TRUE(small) << small.error().text;
  EXPECT_EQ(2u, lms.connections_accepted());
  EXPECT_TRUE(test::eventually([&] { return lms.open_connections() == 1; }));
}

TEST_F(HttpClientTest, HeadersAreReadByNameInAnyCaseFirstValueFirst) {
  lms.on_path("/", Reply::text(200, "{}").with_header("Retry-After", "3").with_header("retry-after", "9"));
  auto client = test::make_test_client(io);
  auto outcome = test::run_until_done(io, [&]() -> asio::awaitable<std::optional<std::string>> {
    auto response = co_await client->post_form(url::Url::parse(lms.url("/")).value(), "a=1");
    if (!response) co_return std::nullopt;
    co_return (*response)->header("RETRY-AFTER");
  }());
  EXPECT_EQ(std::optional<std::string>("3"), outcome);
}

TEST_F(HttpClientTest, InterimResponsesAreSkipped) {
  lms.on_path("/", Reply::raw_bytes("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  auto client = test::make_test_client(io);
  auto fetched = post(*client, lms.url("/"));
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(200u, fetched->status);
  EXPECT_EQ("ok", fetched->body);
}

TEST_F(HttpClientTest, AConnectionIsNotReusedAfterCloseOrSurplusBytes) {
  lms.on_path("/close", Reply::text(200, "ok").closing());
  lms.on_path("/surplus", Reply::text(200, "okAND MORE").announcing(2));
  lms.on_path("/http10", Reply::raw_bytes("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  lms.on_path("/", Reply::text(200, "ok"));
  auto client = test::make_test_client(io);

  for (const char* path : {"/close", "/", "/surplus", "/", "/http10", "/"}) {
    auto fetched = post(*client, lms.url(path));
    ASSERT_TRUE(fetched) << path << ": " << fetched.error().text;
    EXPECT_EQ("ok", fetched->body) << path;
  }

  EXPECT_EQ(4u, lms.connections_accepted());
}

TEST_F(HttpClientTest, AReusedConnectionClosedBeforeTheReplyIsReplacedOnce) {
  lms.on_path("/", {Reply::text(200, "first"), Reply::dropped(), Reply::text(200, "third")});
  auto client = test::make_test_client(io);

  auto first = post(*client, lms.url("/"));
  auto second = post(*client, lms.url("/"));

  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ("third", second->body);
  EXPECT_EQ(3u, lms.exchange_count());
  EXPECT_EQ(2u, lms.connections_accepted());
}

TEST_F(HttpClientTest, IdleConnectionsCloseAfterTheIdleTimeOut) {
  lms.on_path("/", Reply::text(200, "ok"));
  HttpClientSettings settings = test::test_client_settings();
  settings.pool_idle_timeout = 600ms;
  auto client = test::make_test_client(io, settings);

  ASSERT_TRUE(post(*client, lms.url("/")));
  wait(50ms);
  ASSERT_TRUE(post(*client, lms.url("/")));
  EXPECT_EQ(1u, lms.connections_accepted());
  wait(900ms);
  EXPECT_TRUE(test::eventually([&] { return lms.open_connections() == 0; }, 3000ms));
  ASSERT_TRUE(post(*client, lms.url("/")));
  EXPECT_EQ(2u, lms.connections_accepted());
}

TEST_F(HttpClientTest, CancellationClosesTheSocketAtOnceAndThePoolStaysHealthy) {
  lms.on_path("/slow-head", Reply::text(200, "late").after(10s));
  lms.on_path("/slow-body", Reply::text(200, "late body").slow_body(10s));
  lms.on_path("/fast", Reply::text(200, "ok"));
  test::SilentServer silent;
  auto client = test::make_test_client(io);
  ASSERT_TRUE(post(*client, lms.url("/fast")));

  for (std::string url : {lms.url("/slow-head"), lms.url("/slow-body"),
                          "https://localhost:" + std::to_string(silent.port()) + "/handshake"}) {
    auto started = std::chrono::steady_clock::now();
    auto winner = test::run_until_done(io, [&]() -> asio::awaitable<std::size_t> {
      asio::steady_timer limit(co_await asio::this_coro::executor, 100ms);
      auto outcome = co_await (test::fetch(*client, url) || limit.async_wait(asio::use_awaitable));
      co_return outcome.index();
    }());
    EXPECT_EQ(1u, winner) << url;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << url;
    EXPECT_TRUE(test::eventually([&] { return lms.open_connections() == 0; }, 3000ms)) << url;
  }

  auto after = post(*client, lms.url("/fast"));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ("ok", after->body);
  EXPECT_EQ(3u, lms.connections_accepted());
}

TEST_F(HttpClientTest, ConnectionsArePooledPerOriginAndRoute) {
  lms.on_path("/", Reply::text(200, "ok"));
  auto client = test::make_test_client(
      io, test::test_client_settings(),
      test::proxies_from({{"HTTPS_PROXY", lms.proxy().url()}, {"NO_PROXY", "localhost"}}));

  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(post(*client, lms.url("/")));
    ASSERT_TRUE(post(*client, lms.origin_url("/")));
  }

  EXPECT_EQ(2u, lms.connections_accepted());
  EXPECT_EQ(1u, lms.proxy().tunnels_opened());
}

// Redirects ------------------------------------------------------------------

struct PolicyLog {
  std::vector<std::vector<std::string>> requested;
  std::vector<std::string> targets;
};

HttpClientSettings with_policy(PolicyLog& log, RedirectAction action, std::string failure_text = "") {
  HttpClientSettings settings = test::test_client_settings();
  settings.redirect_policy = [&log, action, failure_text](const std::vector<url::Url>& requested,
                                                          const url::Url& target) {
    std::vector<std::string> hrefs;
    for (const url::Url& u : requested) hrefs.push_back(u.href());
    log.requested.push_back(hrefs);
    log.targets.push_back(target.href());
    return RedirectDecision{action, failure_text};
  };
  return settings;
}

TEST_F(HttpClientTest, RedirectsAreFollowedWithGetOrTheSamePostAsTheStatusSays) {
  struct Case {
    unsigned status;
    const char* method;
    const char* body;
  };
  for (Case c : {Case{301, "GET", ""}, Case{302, "GET", ""}, Case{303, "GET", ""}, Case{307, "POST", "a=1"},
                 Case{308, "POST", "a=1"}}) {
    TestLms server;
    test::ScopedEnv server_trust("SSL_CERT_FILE", server.ca_file());
    server.on_path("/start", Reply::redirect(c.status, "next?q=1"));
    server.on_path("/next", Reply::text(200, "arrived"));
    PolicyLog log;
    auto client = test::make_test_client(io, with_policy(log, RedirectAction::Follow));

    auto fetched = post(*client, server.url("/start"));

    ASSERT_TRUE(fetched) << c.status << ": " << fetched.error().text;
    EXPECT_EQ("arrived", fetched->body);
    auto exchanges = server.exchanges();
    ASSERT_EQ(2u, exchanges.size()) << c.status;
    EXPECT_EQ("/next?q=1", exchanges[1].target) << c.status;
    EXPECT_EQ(c.method, exchanges[1].method) << c.status;
    EXPECT_EQ(c.body, exchanges[1].body) << c.status;
    EXPECT_EQ((std::vector<std::vector<std::string>>{{server.url("/start")}}), log.requested);
    EXPECT_EQ((std::vector<std::string>{server.url("/next?q=1")}), log.targets);
    EXPECT_EQ(1u, server.connections_accepted()) << c.status;
  }
}

TEST_F(HttpClientTest, ThePolicySeesEveryUrlRequestedSoFar) {
  lms.on_path("/a", Reply::redirect(302, "/b"));
  lms.on_path("/b", Reply::redirect(302, lms.url("/c")));
  lms.on_path("/c", Reply::text(200, "c"));
  PolicyLog log;
  auto client = test::make_test_client(io, with_policy(log, RedirectAction::Follow));

  auto fetched = post(*client, lms.url("/a"));

  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ("c", fetched->body);
  EXPECT_EQ((std::vector<std::vector<std::string>>{{lms.url("/a")}, {lms.url("/a"), lms.url("/b")}}), log.requested);
}

TEST_F(HttpClientTest, ARedirectToAnUnparsableLocationIsTheResponse) {
  lms.on_path("/a", Reply::redirect(302, "https://[bad/"));
  PolicyLog log;
  auto client = test::make_test_client(io, with_policy(log, RedirectAction::Follow));

  auto fetched = post(*client, lms.url("/a"));

  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(302u, fetched->status);
  EXPECT_TRUE(log.targets.empty());
}

TEST_F(HttpClientTest, AStoppedRedirectIsTheResponseAndAFailedOneIsTheError) {
  lms.on_path("/a", Reply::redirect(302, "/b"));
  PolicyLog stop_log;
  PolicyLog fail_log;
  auto stopping = test::make_test_client(io, with_policy(stop_log, RedirectAction::Stop));
  auto failing = test::make_test_client(io, with_policy(fail_log, RedirectAction::Fail, "too many redirects"));
  auto unasked = test::make_test_client(io);

  auto stopped = post(*stopping, lms.url("/a"));
  auto failed = post(*failing, lms.url("/a"));
  auto returned = post(*unasked, lms.url("/a"));

  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_EQ(302u, stopped->status);
  EXPECT_EQ(std::optional<std::string>("/b"), stopped->location);
  ASSERT_FALSE(failed);
  EXPECT_EQ("too many redirects", failed.error().text);
  EXPECT_FALSE(failed.error().timeout);
  ASSERT_TRUE(returned) << returned.error().text;
  EXPECT_EQ(302u, returned->status);
  EXPECT_EQ(3u, lms.count_path("/a"));
  EXPECT_EQ(0u, lms.count_path("/b"));
}

TEST_F(HttpClientTest, RedirectsShareTheRequestTimeLimit) {
  lms.on_path("/a", Reply::redirect(307, "/b").after(300ms));
  lms.on_path("/b", Reply::text(200, "late").after(300ms));
  PolicyLog log;
  HttpClientSettings settings = with_policy(log, RedirectAction::Follow);
  settings.total_timeout = 450ms;
  auto client = test::make_test_client(io, settings);

  auto fetched = post(*client, lms.url("/a"));

  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().timeout);
  EXPECT_EQ("request timed out", fetched.error().text);
}

// Proxies --------------------------------------------------------------------

TEST_F(HttpClientTest, AnHttpProxyTunnelsWithBasicCredentialsToAHostThatNeverResolves) {
  lms.on_path("/login/token.php", Reply::text(200, "ok"));
  lms.proxy().require_credentials("ann", "p@ss word");
  auto client = test::make_test_client(
      io, test::test_client_settings(),
      test::proxies_from({{"https_proxy", lms.proxy().url_with_user_info("ann:p%40ss%20word")}}));

  auto fetched = post(*client, lms.origin_url("/login/token.php"));
  auto again = post(*client, lms.origin_url("/login/token.php"));

  ASSERT_TRUE(fetched) << fetched.error().text;
  ASSERT_TRUE(again) << again.error().text;
  auto requests = lms.proxy().connect_requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(test::origin_host() + ":443", requests[0].target);
  EXPECT_EQ("Basic YW5uOnBAc3Mgd29yZA==", requests[0].header("Proxy-Authorization"));
  EXPECT_EQ("orvo-core/0.1.0", requests[0].header("User-Agent"));
  EXPECT_EQ(test::origin_host(), lms.exchanges()[0].header("Host"));
  EXPECT_EQ(test::origin_host(), lms.exchanges()[0].server_name);
}

TEST_F(HttpClientTest, AnHttpsProxyIsReachedOverTlsBeforeTheTunnel) {
  lms.on_path("/", Reply::text(200, "ok"));
  test::TestProxy tls_proxy({lms.port(), lms.pki().issue({"localhost", "127.0.0.1"})});
  auto client = test::make_test_client(io, test::test_client_settings(),
                                       test::proxies_from({{"ALL_PROXY", tls_proxy.url()}}));

  auto fetched = post(*client, lms.origin_url("/"));

  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ("ok", fetched->body);
  EXPECT_EQ(1u, tls_proxy.tunnels_opened());
}

TEST_F(HttpClientTest, ANoProxyMatchGoesDirect) {
  lms.on_path("/", Reply::text(200, "ok"));
  auto client = test::make_test_client(
      io, test::test_client_settings(),
      test::proxies_from({{"HTTPS_PROXY", lms.proxy().url()}, {"NO_PROXY", "example.org, .localhost"}}));

  auto fetched = post(*client, lms.url("/"));

  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ(0u, lms.proxy().connect_requests().size());
  EXPECT_EQ(1u, lms.connections_accepted());
}

TEST_F(HttpClientTest, Tls12ServersAreAccepted) {
  test::TestLmsOptions options;
  options.tls12_only = true;
  TestLms old_server(options);
  test::ScopedEnv server_trust("SSL_CERT_FILE", old_server.ca_file());
  old_server.on_path("/", Reply::text(200, "ok"));
  auto client = test::make_test_client(io);
  auto fetched = post(*client, old_server.url("/"));
  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ("ok", fetched->body);
}

TEST_F(HttpClientTest, AnIpAddressIsVerifiedAgainstTheCertificateWithoutSni) {
  lms.on_path("/", Reply::text(200, "ok"));
  auto client = test::make_test_client(io);

  auto fetched = post(*client, "https://127.0.0.1:" + std::to_string(lms.port()) + "/");

  ASSERT_TRUE(fetched) << fetched.error().text;
  EXPECT_EQ("", lms.exchanges()[0].server_name);
  EXPECT_EQ("127.0.0.1:" + std::to_string(lms.port()), lms.exchanges()[0].header("Host"));
}

TEST(HttpClientBuild, AnUnusableProxyVariableFailsTheBuildWithoutItsValue) {
  asio::io_context io;
  for (const char* value : {"socks5://user:secret@127.0.0.1:1080", "http://[::1"}) {
    test::ScopedEnv unset_lower("https_proxy", std::nullopt);
    test::ScopedEnv proxy("HTTPS_PROXY", value);
    auto client = make_http_client(io.get_executor(), test::test_client_settings());
    ASSERT_FALSE(client) << value;
    EXPECT_TRUE(client.error().text.starts_with("proxy variable HTTPS_PROXY ")) << client.error().text;
    EXPECT_EQ(std::string::npos, client.error().text.find("secret"));
    EXPECT_EQ(std::string::npos, client.error().text.find("127.0.0.1"));
  }
}

}  // namespace
}  // namespace orvo::http
