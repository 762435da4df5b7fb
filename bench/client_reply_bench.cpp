// Reading an LMS reply of the largest size accepted (2 MiB, 16 KiB chunks),
// and building and encoding a web-service form.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "client/form_posting.hpp"
#include "client/web_service.hpp"
#include "platform/json/writer.hpp"
#include "platform/url/url.hpp"
#include "protocol/protocol.hpp"
#include "support/fake_http_response.hpp"

namespace {

namespace asio = boost::asio;

// Times two client paths: parsing a JSON reply sized just under MAX_MESSAGE_BYTES that a fake
// response delivers in 16 KiB chunks, and building then form-urlencoding a web-service call whose
// parameters hold a nested object and a 12-element array.
constexpr std::size_t CHUNK_BYTES = 16 * 1024;

// A JSON array of records filling nearly MAX_MESSAGE_BYTES.
std::string large_reply() {
  orvo::Json records = orvo::Json::array();
  // Counting a comma for every record, the first included, overestimates by one byte, so the final
  // text stays within the limit.
  std::size_t bytes = 2;  // the brackets
  for (int i = 0;; ++i) {
    orvo::Json record = {{"id", i},
                         {"name", "Assignment " + std::to_string(i) + " r\xc3\xa9sum\xc3\xa9"},
                         {"duedate", 1797255600 + i},
                         {"intro", std::string(120, 'x')}};
    bytes += orvo::json::size(record) + 1;  // and a comma
    // The check comes before the push, so the record that would cross the limit is dropped.
    if (bytes > orvo::MAX_MESSAGE_BYTES) break;
    records.push_back(std::move(record));
  }
  return orvo::json::to_text(records);
}

void BM_ParseLargestReply(benchmark::State& state) {
  const std::string body = large_reply();
  for (auto _ : state) {
    // A fresh context per iteration, because run() returns once the spawned coroutine completes.
    asio::io_context io;
    orvo::test::FakeResponse response(orvo::test::FakeReply::chunked(200, body, CHUNK_BYTES));
    bool ok = false;
    asio::co_spawn(io, orvo::parse_json_response(response, orvo::MAX_MESSAGE_BYTES),
                   [&](std::exception_ptr, orvo::Result<orvo::JsonReply> parsed) { ok = parsed.has_value(); });
    io.run();
    if (!ok) state.SkipWithError("reply refused");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseLargestReply)->Unit(benchmark::kMillisecond);

void BM_WebServiceForm(benchmark::State& state) {
  orvo::Json params = {{"courseids", orvo::Json::array()}, {"options", {{"userid", 2187}, {"limit", 50}}}};
  for (int i = 0; i < 12; ++i) params["courseids"].push_back(100 + i);
  for (auto _ : state) {
    auto form = orvo::web_service_form("8f3c2a9e51d04b7f9c6e0a1b2d3e4f50", "mod_assign_get_assignments", params);
    benchmark::DoNotOptimize(orvo::url::form_urlencode(form));
  }
}
BENCHMARK(BM_WebServiceForm);

}  // namespace
