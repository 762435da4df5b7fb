// How the HTTP client fails: one row per fault, each with its short text,
// whether it counts as a time-out, and never the URL or a credential in it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/http_fetch.hpp"
#include "support/loopback_server.hpp"
#include "support/test_lms.hpp"

namespace orvo::http {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestLms;

// What a row needs besides the shared test LMS: extra servers, settings and
// proxies. `arrange` fills it in and gives the URL to post to.
struct FaultWorld {
  TestLms lms;
  std::optional<TestLms> other;
  std::optional<test::SilentServer> silent;
  std::optional<test::RefusingPort> refusing;
  HttpClientSettings settings = test::test_client_settings();
  test::NameValues proxy_variables;
  std::string trusted_ca = lms.ca_file();
};

struct Fault {
  const char* name;
  std::function<std::string(FaultWorld&)> arrange;
  const char* text;
  bool timeout;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

constexpr std::string_view SECRET = "s3cr3t";

const Fault FAULTS[] = {
    {"Refused",
     [](FaultWorld& w) {
       w.refusing.emplace();
       return "https://127.0.0.1:" + std::to_string(w.refusing->port()) + "/";
     },
     "connection refused", false},
    {"UnknownHost", [](FaultWorld&) { return std::string("https://nonexistent.invalid/"); },
     "host name could not be resolved", false},
    {"ClosedBeforeTheReply",
     [](FaultWorld& w) {
       w.lms.on_path("/", Reply::dropped());
       return w.lms.url("/");
     },
     "connection closed before the response", false},
    {"ResetMidBody",
     [](FaultWorld& w) {
       w.lms.on_path("/", Reply::text(200, std::string(1000, 'x')).dropping_after(100));
       return w.lms.url("/");
     },
     "connection closed mid-body", false},
    {"ShortBodyForItsContentLength",
     [](FaultWorld& w) {
       w.lms.on_path("/", Reply::text(200, "only this").announcing(500).closing());
       return w.lms.url("/");
     },
     "connection closed mid-body", false},
    {"ChunkedBodyCutOff",
     [](FaultWorld& w) {
       w.lms.on_path("/", Reply::text(200, std::string(100, 'x')).chunked(30).dropping_after(45));
       return w.lms.url("/");
     },
     "connection closed mid-body", false},
    {"MalformedStatusLine",
     [](FaultWorld& w) {
       w.lms.on_path("/", Reply::raw_bytes("HTTP/1.1 OK fine\r\n\r\n"));
       return w.lms.url("/");
     },
     "malformed HTTP response", false},
    {"MalformedChunk",
     [](FaultWorld& w) {
       w.lms.on_path("/", Reply::raw_bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n"));
       return w.lms.url("/");
     },
     "malformed HTTP response body", false},
    {"SlowHeadHitsTheRequestLimit",
     [](FaultWorld& w) {
       w.settings.total_timeout = 300ms;
       w.lms.on_path("/", Reply::text(200, "late").after(5s));
       return w.lms.url("/");
     },
     "request timed out", true},
    {"SlowBodyHitsTheRequestLimit",
     [](FaultWorld& w) {
       w.settings.total_timeout = 300ms;
       w.lms.on_path("/", Reply::text(200, std::string(100, 'x')).chunked(10).slow_body(100ms));
       return w.lms.url("/");
     },
     "request timed out", true},
    {"SlowTlsHandshakeHitsTheConnectLimit",
     [](FaultWorld& w) {
       w.settings.connect_timeout = 300ms;
       w.silent.emplace();
       return "https://localhost:" + std::to_string(w.silent->port()) + "/";
     },
     "connection timed out", true},
    {"UntrustedCertificate",
     [](FaultWorld& w) {
       w.other.emplace(test::TestLmsOptions{{}, true, false});
       return w.other->url("/");
     },
     "TLS certificate not trusted: unable to get local issuer certificate", false},
    {"WrongHostName",
     [](FaultWorld& w) {
       w.other.emplace(test::TestLmsOptions{{"other.example"}, false, false});
       w.trusted_ca = w.other->ca_file();
       return w.other->url("/");
     },
     "TLS certificate does not match the host name", false},
    {"ProxyWantsCredentials",
     [](FaultWorld& w) {
       w.lms.proxy().require_credentials("ann", std::string(SECRET));
       w.proxy_variables = {{"HTTPS_PROXY", w.lms.proxy().url()}};
       return w.lms.origin_url("/");
     },
     "proxy requires authentication (HTTP 407)", false},
    {"ProxyRejectsCredentials",
     [](FaultWorld& w) {
       w.lms.proxy().require_credentials("ann", "other");
       w.proxy_variables = {{"HTTPS_PROXY", w.lms.proxy().url_with_user_info("ann:" + std::string(SECRET))}};
       return w.lms.origin_url("/");
     },
     "proxy rejected the credentials (HTTP 407)", false},
    {"ProxyForbids",
     [](FaultWorld& w) {
       w.lms.proxy().refuse_with(403);
       w.proxy_variables = {{"HTTPS_PROXY", w.lms.proxy().url_with_user_info("ann:" + std::string(SECRET))}};
       return w.lms.origin_url("/");
     },
     "proxy refused the tunnel (HTTP 403 Forbidden)", false},
    {"ProxyRefusesConnections",
     [](FaultWorld& w) {
       w.refusing.emplace();
       w.proxy_variables = {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(w.refusing->port())}};
       return w.lms.origin_url("/");
     },
     "connection to the proxy refused", false},
    {"SilentProxyHitsTheConnectLimit",
     [](FaultWorld& w) {
       w.settings.connect_timeout = 300ms;
       w.silent.emplace();
       w.proxy_variables = {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(w.silent->port())}};
       return w.lms.origin_url("/");
     },
     "connection timed out", true},
    {"PlainHttpUrl", [](FaultWorld& w) { return "http://localhost:" + std::to_string(w.lms.port()) + "/"; },
     "only https URLs are supported", false},
};

class HttpFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(HttpFaultTest, FailsWithItsShortText) {
  const Fault& fault = GetParam();
  FaultWorld world;
  std::string url = fault.arrange(world);
  test::ScopedEnv trust("SSL_CERT_FILE", world.trusted_ca);
  boost::asio::io_context io;
  auto client = test::make_test_client(io, world.settings, test::proxies_from(world.proxy_variables));

  auto started = std::chrono::steady_clock::now();
  auto fetched = test::run_until_done(io, test::fetch(*client, url, "wstoken=" + std::string(SECRET)));
  auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(fetched) << "status " << fetched->status;
  EXPECT_EQ(fault.text, fetched.error().text);
  EXPECT_EQ(fault.timeout, fetched.error().timeout);
  for (std::string_view leak : {std::string_view(url), std::string_view("localhost"),
                                std::string_view("127.0.0.1"), std::string_view("quorin"), SECRET}) {
    EXPECT_EQ(std::string::npos, fetched.error().text.find(leak)) << leak;
  }
  EXPECT_LT(elapsed, 2s);
}

INSTANTIATE_TEST_SUITE_P(Faults, HttpFaultTest, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::http
