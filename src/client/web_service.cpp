// Moodle web-service calls: the REST form, the posting with its retry, and
// the error replies Moodle sends inside successful HTTP answers.
#include "client/web_service.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/json/fields.hpp"
#include "platform/json/writer.hpp"
#include "protocol/protocol.hpp"
#include "protocol/redact.hpp"

namespace orvo {
namespace {

// The members of a reply moodle_error reads.
constexpr std::array<std::string_view, 3> MOODLE_ERROR_MEMBERS = {"message", "error", "errorcode"};
// Parts of a reply read as an object of which the caller reads nothing.
const json::JsonParts NO_MEMBERS{json::JsonParts::Kind::Object, {}, nullptr, false};

// Values of `errorcode` that moodle_error turns into rate_limited; is_one_of compares them
// exactly, so case and spacing must match.
constexpr std::array<std::string_view, 2> RATE_LIMIT_CODES = {"ratelimit", "too_many_requests"};
// An expired token ("invalidtimedtoken") and a token used from a refused
// address ("invalidiptoken") mean the student must sign in again, like the rest.
constexpr std::array<std::string_view, 5> AUTHENTICATION_CODES = {
    "invalidtoken", "invalidlogin", "accessexception", "invalidtimedtoken", "invalidiptoken"};

bool is_one_of(std::string_view code, auto const& codes) {
  for (std::string_view candidate : codes) {
    if (code == candidate) return true;
  }
  return false;
}

// Without a prefix the key stands alone; with one, prefix "options" and key "name" give
// "options[name]", the two added characters being the reserved brackets.
std::string bracketed(std::optional<std::string_view> prefix, std::string_view key) {
  if (!prefix) return std::string(key);
  std::string name;
  name.reserve(prefix->size() + key.size() + 2);
  name.append(*prefix).append("[").append(key).append("]");
  return name;
}

}  // namespace

// Recurses through `value`, naming each leaf by its path: {"courseids": [5, 7]} with no prefix
// appends courseids[0]=5 and courseids[1]=7 after the pairs already in `pairs`, and an empty array
// or object adds nothing.
void flatten_form(std::optional<std::string_view> prefix, const Json& value, FormPairs& pairs) {
  const std::string name(prefix.value_or(std::string_view{}));
  switch (value.type()) {
    case Json::value_t::null:
    // Null and discarded values are left out of the form rather than sent empty.
    case Json::value_t::discarded:
      return;
    case Json::value_t::boolean:
      pairs.emplace_back(name, value.get<bool>() ? "1" : "0");
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      pairs.emplace_back(name, json::to_text(value));
      return;
    case Json::value_t::string:
      pairs.emplace_back(name, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      std::size_t index = 0;
      for (const Json& element : value) {
        flatten_form(name + "[" + std::to_string(index++) + "]", element, pairs);
      }
      return;
    }
    case Json::value_t::object:
      for (const auto& [key, member] : value.items()) flatten_form(bracketed(prefix, key), member, pairs);
      return;
    case Json::value_t::binary:
      // A binary value ends the process through invariant_failure.
      invariant_failure("JSON values hold no binary data");
  }
}

FormPairs web_service_form(std::string_view token, std::string_view function, const Json& params) {
  // The fixed pairs come first, so the parameters always follow them; the token travels in the
  // form body as wstoken.
  FormPairs form{
      {"wstoken", std::string(token)},
      {"wsfunction", std::string(function)},
      {"moodlewsrestformat", "json"},
      {"moodlewssettingfilter", "1"},
      {"moodlewssettingfileurl", "0"},
  };
  flatten_form(std::nullopt, params, form);
  return form;
}

json::JsonParts reply_parts(const json::JsonParts& wanted) {
  json::JsonParts parts = wanted;
  // Replies read as any other kind are built as the caller asked, with no members added.
  if (parts.kind != json::JsonParts::Kind::Object) return parts;
  // Each of message, error and errorcode is added, read whole, unless the caller already listed
  // it, in which case its own entry stays; wanting only "courses" gives courses, message, error,
  // errorcode.
  for (std::string_view key : MOODLE_ERROR_MEMBERS) {
    const bool listed = std::any_of(parts.members.begin(), parts.members.end(),
                                    [&](const auto& member) { return member.first == key; });
    if (!listed) parts.members.emplace_back(key, &json::WHOLE_JSON);
  }
  return parts;
}

std::optional<CoreError> moodle_error(const Json& reply, const RequestSecrets& secrets) {
  // When first_held yields no string from `message` or `error`, the reply counts as no error at
  // all.
  const std::string* message = fields::string_value(fields::first_held(reply, {"message", "error"}));
  if (!message) return std::nullopt;
  std::string text = redact(*message, secrets);

  if (const std::string* code = fields::string_field(reply, "errorcode")) {
    // A rate-limit code drops the message text; an authentication code keeps it, masked; any other
    // or missing errorcode makes the reply an invalid_response.
    if (is_one_of(*code, RATE_LIMIT_CODES)) return CoreError::rate_limited();
    if (is_one_of(*code, AUTHENTICATION_CODES)) return CoreError::authentication_failed(std::move(text));
  }
  return CoreError::invalid_response(std::move(text));
}

boost::asio::awaitable<Result<JsonReply>> MoodleClient::web_service_call(std::string token, std::string function,
                                                                         Json params, Retry retry,
                                                                         RequestSecrets secrets,
                                                                         const json::JsonParts& parts, bool keep_text) {
  // An empty token fails before any form is built or request sent.
  if (token.empty()) co_return unexpected(CoreError::authentication_failed("token is required"));
  // Adding the token here means both transport errors and Moodle error texts have it masked,
  // alongside any secrets the caller gave.
  secrets.add(token);
  FormPairs form = web_service_form(token, function, params);
  auto url = endpoint(WEB_SERVICE_PATH);
  if (!url) co_return unexpected(std::move(url).error());
  // Even when the caller wants no members, the error members are built so the check below can see
  // them.
  const json::JsonParts read_parts = reply_parts(parts);
  Result<JsonReply> reply = co_await post_form_reply(std::move(url).value(), std::move(form), MAX_MESSAGE_BYTES, retry,
                                                     read_parts, keep_text);
  // Transport and HTTP failures are masked here; Moodle error replies are masked inside
  // moodle_error.
  if (!reply) co_return unexpected(reply.error().masked(secrets));
  // A reply that passed HTTP and parsing still fails when it carries a Moodle error, and its text,
  // even if kept, is not returned.
  if (auto failure = moodle_error(reply->value, secrets)) co_return unexpected(std::move(*failure));
  co_return reply;
}

boost::asio::awaitable<Result<Json>> MoodleClient::call(std::string token, std::string function, Json params,
                                                        const json::JsonParts& parts) {
  // Retried once, with only the token as a secret.
  Result<JsonReply> reply =
      co_await web_service_call(std::move(token), std::move(function), std::move(params), Retry::Once, {}, parts);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return std::move(reply->value);
}

boost::asio::awaitable<Result<std::string>> MoodleClient::call_text(std::string token, std::string function,
                                                                    Json params) {
  // NO_MEMBERS builds just the error members, so the reply value stays small while its text, kept
  // as received, is what the caller gets.
  Result<JsonReply> reply = co_await web_service_call(std::move(token), std::move(function), std::move(params),
                                                      Retry::Once, {}, NO_MEMBERS, true);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return std::move(reply->text);
}

boost::asio::awaitable<Result<Json>> MoodleClient::call_without_retry(std::string token, std::string function,
                                                                      Json params, RequestSecrets secrets,
                                                                      const json::JsonParts& parts) {
  // No retry, and the caller's secrets are masked together with the token.
  Result<JsonReply> reply = co_await web_service_call(std::move(token), std::move(function), std::move(params),
                                                      Retry::Never, std::move(secrets), parts);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return std::move(reply->value);
}

boost::asio::awaitable<Result<Json>> MoodleClient::site_info(std::string token) {
  // An empty object flattens to nothing, so the form is just the five fixed pairs.
  return call(std::move(token), std::string(SITE_INFO_FUNCTION), Json::object());
}

boost::asio::awaitable<Result<Json>> MoodleClient::site_info_without_retry(std::string token, RequestSecrets secrets,
                                                                           const json::JsonParts& parts) {
  return call_without_retry(std::move(token), std::string(SITE_INFO_FUNCTION), Json::object(), std::move(secrets),
                            parts);
}

}  // namespace orvo
