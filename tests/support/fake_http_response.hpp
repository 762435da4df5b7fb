#pragma once
// A scripted HTTP response: status, headers and body chunks given up front, no
// sockets. Header-only, so that the fuzz targets, which are built without the
// test support library, can use it as well as the tests and benchmarks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/http/http_client.hpp"
#include "platform/http/status_text.hpp"
#include "platform/json/json.hpp"
#include "platform/json/writer.hpp"
#include "platform/text/text.hpp"

namespace orvo::test {

struct FakeReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> chunks;
  bool announce_length = true;                // Content-Length = the sum of the chunks
  std::optional<std::uint64_t> announced;     // overrides the announced length
  std::optional<http::HttpError> body_error;  // after the chunks, instead of the end
  std::optional<http::HttpError> no_response; // the exchange fails before any reply (for a fake client)

  static FakeReply json(unsigned status, const Json& body) { return text(status, json::to_text(body)); }
  static FakeReply text(unsigned status, std::string body) {
    FakeReply reply;
    reply.status = status;
    reply.chunks.push_back(std::move(body));
    return reply;
  }
  // The body cut into chunks of `chunk_bytes` (the last one may be shorter).
  static FakeReply chunked(unsigned status, std::string_view body, std::size_t chunk_bytes) {
    FakeReply reply;
    reply.status = status;
    for (std::size_t at = 0; at < body.size(); at += chunk_bytes) reply.chunks.emplace_back(body.substr(at, chunk_bytes));
    return reply;
  }
  static FakeReply failure(std::string text, bool timeout = false) {
    FakeReply reply;
    reply.no_response = http::HttpError{std::move(text), timeout};
    return reply;
  }
  FakeReply&& with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
};

class FakeResponse final : public http::HttpResponse {
 public:
  explicit FakeResponse(FakeReply reply) : reply_(std::move(reply)) {
    for (const auto& chunk : reply_.chunks) body_bytes_ += chunk.size();
  }

  unsigned status() const override { return reply_.status; }
  std::string_view reason() const override { return http::standard_reason_phrase(reply_.status); }
  std::optional<std::string> header(std::string_view name) const override {
    const auto same_letter = [](char a, char b) { return text::ascii_lower(a) == text::ascii_lower(b); };
    for (const auto& [key, value] : reply_.headers) {
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(), same_letter)) return value;
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> content_length() const override {
    if (reply_.announced) return reply_.announced;
    if (!reply_.announce_length) return std::nullopt;
    return body_bytes_;
  }
  // Each chunk is handed over once: a response body is read a single time.
  boost::asio::awaitable<Expected<std::optional<std::string>, http::HttpError>> next_chunk() override {
    ++chunks_read;
    if (next_ < reply_.chunks.size()) co_return std::optional<std::string>(std::move(reply_.chunks[next_++]));
    if (reply_.body_error) co_return unexpected(*reply_.body_error);
    co_return std::optional<std::string>{};
  }

  std::size_t chunks_read = 0;  // calls of next_chunk, the final one included

 private:
  FakeReply reply_;
  std::uint64_t body_bytes_ = 0;
  std::size_t next_ = 0;
};

}  // namespace orvo::test
