#pragma once
// In-process fixture for the dashboard and course stages: a MoodleClient whose
// HTTP client is a fake that answers each web-service call from a handler and
// records the calls, and a helper that runs one operation to its end.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "assembly/dashboard_refresh.hpp"
#include "assembly/dashboard_stages.hpp"
#include "client/moodle_client.hpp"
#include "platform/json/writer.hpp"
#include "support/fake_http_response.hpp"
#include "support/name_values.hpp"

namespace orvo::stage_test {

// One web-service call as the fake LMS received it.
struct Call {
  std::string function;
  test::NameValues params;  // the form pairs after the five fixed ones
  std::string param(std::string_view name) const { return test::first_value(params, name).value_or(""); }
};

// What the fake LMS answers: a JSON reply body with status 200, or another
// status; `text`, when given, is sent instead of the body's JSON text.
struct Answer {
  Answer(Json reply, unsigned reply_status = 200) : body(std::move(reply)), status(reply_status) {}
  static Answer raw(std::string reply_text) {
    Answer answer(Json(), 200);
    answer.text = std::move(reply_text);
    return answer;
  }

  // Answered only after this many more turns of the executor, so that calls
  // started later can finish first.
  Answer& later(std::size_t turns) {
    extra_turns = turns;
    return *this;
  }

  Json body;
  unsigned status;
  std::optional<std::string> text;
  std::size_t extra_turns = 0;
};

class FakeLms : public http::HttpClient {
 public:
  using Handler = std::function<Answer(const Call&)>;
  explicit FakeLms(Handler handler) : handler_(std::move(handler)) {}

  boost::asio::awaitable<Expected<std::unique_ptr<http::HttpResponse>, http::HttpError>> post_form(
      const url::Url&, std::string body) override {
    test::NameValues form = test::decode_form(body);
    Call call;
    call.function = test::first_value(form, "wsfunction").value_or("");
    for (std::size_t i = 5; i < form.size(); ++i) call.params.push_back(form[i]);
    calls.push_back(call);
    // Let the other calls of a window start before this one answers.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    Answer answer = handler_(call);
    for (std::size_t turn = 0; turn < answer.extra_turns; ++turn) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    std::string text = answer.text ? std::move(*answer.text) : json::to_text(answer.body);
    co_return std::unique_ptr<http::HttpResponse>(std::make_unique<test::FakeResponse>(
        test::FakeReply::text(answer.status, std::move(text)).with_header("Content-Type", "application/json")));
  }

  std::vector<Call> calls;

  std::size_t count(std::string_view function) const {
    std::size_t n = 0;
    for (const Call& call : calls) n += call.function == function;
    return n;
  }

 private:
  Handler handler_;
};

struct Stage {
  explicit Stage(FakeLms::Handler handler) : lms(std::make_shared<FakeLms>(std::move(handler))) {
    auto base = url::Url::parse(FIXED_LMS_ORIGIN);
    if (!base) throw std::runtime_error("fixed origin does not parse");
    auto created = MoodleClient::create_with(*base, lms);
    if (!created) throw std::runtime_error("client not created");
    client = std::move(created).value();
    client->begin_budget(32, std::chrono::seconds(45));
  }

  // Runs `work` on a fresh io_context until it finishes.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(work), [&result](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      result.emplace(std::move(value));
    });
    io.run();
    return std::move(*result);
  }
  void run(boost::asio::awaitable<void> work) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::move(work), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
  }

  std::shared_ptr<FakeLms> lms;
  std::unique_ptr<MoodleClient> client;
};

// A CourseSummary-shaped course.
inline Json course(Json id, std::string name = "Course name") {
  return {{"entity_key", "course:" + (id.is_string() ? id.get<std::string>() : id.dump())},
          {"id", id},
          {"instructor", nullptr},
          {"name", std::move(name)},
          {"short_name", nullptr}};
}

}  // namespace orvo::stage_test
