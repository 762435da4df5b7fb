// Form POSTs to the loopback test LMS over kept-alive TLS connections:
// orvo-core's HTTP client one at a time and four at a time, and curl doing
// the same requests against the same server (one curl process per batch,
// keep-alive, --parallel --parallel-max 4 for the four-at-a-time case).
// Compare the items_per_second (exchanges per second) of each pair.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/url/url.hpp"
#include "support/http_fetch.hpp"
#include "support/test_lms.hpp"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace orvo;

constexpr const char* PATH = "/webservice/rest/server.php";
// The same form body is posted by the client benchmarks and written into the curl config.
constexpr const char* FORM = "wstoken=8f3c2a9e51d04b7f9c6e0a1b2d3e4f50&wsfunction=core_webservice_get_site_info"
                             "&moodlewsrestformat=json";
// Each curl run must make exactly this many exchanges. The count is checked against the server's
// log after every run.
constexpr int CURL_BATCH = 2000;
// In the client benchmarks, the server's recorded exchanges are cleared every 1,000 iterations of
// a run that lasts at least two seconds.
constexpr int LOG_RESET_INTERVAL = 1000;

// `trust` must be declared after `lms`, because its initializer calls lms.ca_file(). Members are
// built in declaration order, so swapping them would read from an unconstructed server.
struct Bench {
  test::TestLms lms;
  test::ScopedEnv trust{"SSL_CERT_FILE", lms.ca_file()};
  Bench() {
    lms.on(test::Match::for_function("core_webservice_get_site_info"),
           test::Reply::sample("core_webservice_get_site_info"));
  }
};

// A single server, built on first use, is shared by all four benchmarks.
Bench& bench() {
  static Bench instance;
  return instance;
}

// Returns true only for a 200 response whose body is read to its end. An empty outer result from
// next_chunk is a failure; an engaged but empty inner value marks the end of the body.
asio::awaitable<bool> one(http::HttpClient& client, const url::Url& target) {
  auto response = co_await client.post_form(target, FORM);
  if (!response || (*response)->status() != 200) co_return false;
  for (;;) {
    auto chunk = co_await (*response)->next_chunk();
    if (!chunk) co_return false;
    if (!*chunk) co_return true;
    benchmark::DoNotOptimize(**chunk);
  }
}

// The && operator awaits all four exchanges concurrently on the same client and yields their
// results as a tuple. The function returns true only if all four succeeded.
asio::awaitable<bool> four(http::HttpClient& client, const url::Url& target) {
  auto [a, b, c, d] = co_await (one(client, target) && one(client, target) && one(client, target) &&
                                one(client, target));
  co_return a && b && c && d;
}

void run_client(benchmark::State& state, int parallel) {
  Bench& b = bench();
  b.lms.reset_log();
  asio::io_context io;
  auto client = test::make_test_client(io);
  url::Url target = url::Url::parse(b.lms.url(PATH)).value();
  int iteration = 0;
  for (auto _ : state) {
    // Each timed iteration runs one or four exchanges to completion. Items processed is therefore
    // iterations times `parallel`.
    bool ok = test::run_until_done(io, parallel == 1 ? one(*client, target) : four(*client, target));
    if (!ok) {
      state.SkipWithError("exchange failed");
      break;
    }
    if (++iteration % LOG_RESET_INTERVAL == 0) b.lms.clear_exchanges();
  }
  state.SetItemsProcessed(state.iterations() * parallel);
  state.counters["connections"] = static_cast<double>(b.lms.connections_accepted());
}

void BM_ClientSequential(benchmark::State& state) { run_client(state, 1); }
void BM_ClientFourAtATime(benchmark::State& state) { run_client(state, 4); }

// One curl process posting CURL_BATCH times over kept-alive connections.
void run_curl(benchmark::State& state, int parallel) {
  Bench& b = bench();
  std::string config = b.lms.pki().directory() + "/curl-" + std::to_string(parallel) + ".config";
  {
    std::ofstream out(config);
    out << "silent\nhttp1.1\ncacert = \"" << b.lms.ca_file() << "\"\n"
        << "user-agent = \"orvo-core/0.1.0\"\ndata = \"" << FORM << "\"\n";
    if (parallel > 1) out << "parallel\nparallel-max = " << parallel << "\n";
    // There is one url/output pair per request, all in one process, so curl can reuse its
    // connections across the batch.
    for (int i = 0; i < CURL_BATCH; ++i) out << "url = \"" << b.lms.url(PATH) << "\"\noutput = \"/dev/null\"\n";
  }
  std::string command = "curl --noproxy '*' --config '" + config + "'";
  for (auto _ : state) {
    b.lms.reset_log();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
    // A run in which curl exited successfully but made fewer exchanges than CURL_BATCH stops with
    // an error instead of being counted.
    if (b.lms.exchange_count() != CURL_BATCH) {
      state.SkipWithError("curl did not make every exchange");
      break;
    }
    state.counters["connections"] = static_cast<double>(b.lms.connections_accepted());
  }
  state.SetItemsProcessed(state.iterations() * CURL_BATCH);
}

void BM_CurlSequential(benchmark::State& state) { run_curl(state, 1); }
void BM_CurlFourAtATime(benchmark::State& state) { run_curl(state, 4); }

// Client runs last at least two seconds. Curl runs are fixed at three iterations, each of which
// already covers 2,000 exchanges and a process start.
BENCHMARK(BM_ClientSequential)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlSequential)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientFourAtATime)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlFourAtATime)->UseRealTime()->Iterations(3);

}  // namespace
