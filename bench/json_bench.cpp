// The JSON writer and reader on a dashboard-sized value.
#include <benchmark/benchmark.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "protocol/protocol.hpp"

namespace {

// Builds {"items": [...]} with `items` objects. The titles hold a quote, a newline and non-ASCII
// bytes, so the writer has to escape them. Each object also mixes integers, null-free strings and
// a fractional grade (for i = 3, 87.5 + 3/7.0 ≈ 87.93).
orvo::Json sample_payload(int items) {
  orvo::Json list = orvo::Json::array();
  for (int i = 0; i < items; ++i) {
    orvo::Json item = orvo::Json::object();
    item["id"] = i;
    item["entity_key"] = "assignment:" + std::to_string(i) + ":course:12";
    item["kind"] = "assignment";
    item["title"] = "Essay \"draft\" number " + std::to_string(i) + " \xe2\x80\x94 r\xc3\xa9sum\xc3\xa9\n";
    item["course_id"] = 12;
    item["course_name"] = "Introduction to Things";
    item["timestamp"] = "2026-12-14T10:00:00Z";
    item["destination"] = "https://lms.quorin.example/mod/assign/view.php?id=" + std::to_string(i);
    item["grade"] = 87.5 + i / 7.0;
    list.push_back(std::move(item));
  }
  orvo::Json payload = orvo::Json::object();
  payload["items"] = std::move(list);
  return payload;
}

// `out` is reused across iterations. Bytes processed uses the size of the last write, which is the
// same on every iteration.
void BM_WriteCompact(benchmark::State& state) {
  orvo::Json payload = sample_payload(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    orvo::json::write(payload, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
// Argument 100 gives a small payload and 5,000 a dashboard-sized one.
BENCHMARK(BM_WriteCompact)->Arg(100)->Arg(5000);

// Measures orvo::json::size, the byte count of the text, without producing the text, on the same
// two payload sizes.
void BM_CountBytes(benchmark::State& state) {
  orvo::Json payload = sample_payload(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(orvo::json::size(payload));
}
BENCHMARK(BM_CountBytes)->Arg(100)->Arg(5000);

void BM_Read(benchmark::State& state) {
  std::string text = orvo::json::to_text(sample_payload(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(orvo::json::read(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Read)->Arg(100)->Arg(5000);

// A dashboard-sized reply spoilt by its last byte: the direct reader refuses it
// at the end, the library's parser then finds the description (argument 0:
// read(), building nothing; argument 1: read_by_library(), building the tree).
void BM_RefuseSpoiltReply(benchmark::State& state) {
  std::string text = orvo::json::to_text(sample_payload(5000));
  // The compact text of an object ends in '}', so replacing it leaves the object unclosed, and the
  // reply fails only at its very last byte.
  text.back() = 'x';
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(orvo::json::read(text));
    } else {
      benchmark::DoNotOptimize(orvo::json::read_by_library(text));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RefuseSpoiltReply)->Arg(0)->Arg(1);

// Parses one protocol request line, with its trailing newline, as the core receives it.
void BM_ReadHelloRequest(benchmark::State& state) {
  const std::string line = R"({"version":4,"id":"req-000123","method":"hello","params":{}})" "\n";
  for (auto _ : state) benchmark::DoNotOptimize(orvo::read_request(line));
}
BENCHMARK(BM_ReadHelloRequest);

}  // namespace
