// Arbitrary bytes as request lines through reading and handling: every line
// gets exactly one response line, and nothing crashes. LMS exchanges fail at
// at once: the transport is a stand-in whose every reply is an empty 401, which
// is never retried.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "client/moodle_client.hpp"
#include "platform/invariant.hpp"
#include "platform/json/reader.hpp"
#include "service/handler.hpp"
#include "service/request_loop.hpp"
#include "support/fake_http_response.hpp"

namespace {

class RejectingHttpClient : public orvo::http::HttpClient {
 public:
  boost::asio::awaitable<orvo::Expected<std::unique_ptr<orvo::http::HttpResponse>, orvo::http::HttpError>> post_form(
      const orvo::url::Url&, std::string) override {
    orvo::test::FakeReply rejection;
    rejection.status = 401;
    co_return std::unique_ptr<orvo::http::HttpResponse>(std::make_unique<orvo::test::FakeResponse>(std::move(rejection)));
  }
};

std::unique_ptr<orvo::MoodleClient> make_client() {
  auto base = orvo::url::Url::parse(orvo::FIXED_LMS_ORIGIN);
  if (!base) return nullptr;
  auto client = orvo::MoodleClient::create_with(*base, std::make_shared<RejectingHttpClient>());
  return client ? std::move(client).value() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<orvo::MoodleClient> client = make_client();
  if (!client) orvo::invariant_failure("the fuzz client can be built");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  orvo::RequestHandler handler = [](orvo::Request request) { return orvo::handle(*client, std::move(request)); };

  boost::asio::io_context io;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    std::size_t stop = end == std::string_view::npos ? input.size() : end + 1;
    std::string line(input.substr(start, stop - start));
    start = stop;
    std::string answer;
    boost::asio::co_spawn(io, orvo::answer_line(std::move(line), handler),
                          [&answer](std::exception_ptr e, std::string out) {
                            if (e) std::rethrow_exception(e);
                            answer = std::move(out);
                          });
    io.restart();
    io.run();
    // Exactly one line, itself a JSON object with the protocol version.
    // A trap (not a clean exit) so that the fuzzer keeps the input.
    if (answer.empty() || answer.back() != '\n' || answer.find('\n') != answer.size() - 1) __builtin_trap();
    auto parsed = orvo::json::read(answer);
    if (!parsed || !parsed->is_object() || (*parsed)["version"] != 4) __builtin_trap();
  }
  return 0;
}
