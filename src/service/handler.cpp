/*
 * Validates the parameters of each protocol method, routes the request to the account, dashboard,
 * course or destination operation, and wraps the outcome in a Response. handle checks the version
 * and dispatch checks params before calling the operation. result_response measures the result
 * against MAX_MESSAGE_BYTES. The token and password in params are gathered before dispatch, so
 * each error message from handle is masked with them.
 */
#include "service/handler.hpp"

#include "assembly/course_view.hpp"
#include "assembly/dashboard_refresh.hpp"
#include "platform/invariant.hpp"
#include "platform/json/writer.hpp"
#include "protocol/response_limit.hpp"
#include "service/account.hpp"
#include "service/error_response.hpp"

namespace orvo {

Result<std::string> required_string(const Json& params, std::string_view key) {
  auto it = params.find(key);
  // A missing key, a non-string or an empty string all give "<key> is required", for example
  // "token is required".
  if (it != params.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return it->get<std::string>();
  }
  return unexpected(CoreError::invalid_input(std::string(key) + " is required"));
}

Result<std::int64_t> required_i64(const Json& params, std::string_view key) {
  auto it = params.find(key);
  if (it != params.end()) {
    // Values that json_i64 cannot read, as well as 0 or negatives, give "<key> must be positive".
    // So course_id 0 fails and 1 passes.
    if (auto value = json_i64(*it); value && *value >= 1) return *value;
  }
  return unexpected(CoreError::invalid_input(std::string(key) + " must be positive"));
}

Result<std::optional<Json>> optional_sections(const Json& params) {
  auto it = params.find("sections");
  // Absent and null both mean no sections were asked for, and an array is copied as it is.
  if (it == params.end() || it->is_null()) return std::optional<Json>{};
  if (it->is_array()) return std::optional<Json>{*it};
  return unexpected(CoreError::invalid_input("sections must be an array"));
}

RequestSecrets request_secrets(const Json& params) {
  RequestSecrets secrets;
  // Params that are absent (null) or not an object yield no secrets. Values under
  // MIN_MASKED_SECRET_BYTES are dropped by add.
  if (!params.is_object()) return secrets;
  for (std::string_view key : {"token", "password"}) {
    auto it = params.find(key);
    if (it != params.end() && it->is_string()) secrets.add(it->get_ref<const std::string&>());
  }
  return secrets;
}

namespace {

Json build_hello() {
  Json methods = Json::array();
  for (std::string_view name : METHOD_NAMES) methods.push_back(std::string(name));
  Json result = Json::object();
  result["methods"] = std::move(methods);
  result["min_protocol_version"] = static_cast<std::uint64_t>(PROTOCOL_VERSION);
  result["protocol_version"] = static_cast<std::uint64_t>(PROTOCOL_VERSION);
  result["snapshot_schema"] = SNAPSHOT_VERSION;
  result["snapshot_version"] = SNAPSHOT_VERSION;
  result["wire_protocol"] = static_cast<std::uint64_t>(PROTOCOL_VERSION);
  return result;
}

}  // namespace

Json hello() {
  // Built once on the first call, and each call returns a copy. The protocol fields all read 4 and
  // the snapshot fields 3.
  static const Json constant = build_hello();
  return constant;
}

boost::asio::awaitable<Result<Json>> dispatch(MoodleClient& client, Request request) {
  const Json& params = request.params;
  // Checked before the switch, so even hello fails when params is absent, because absent params
  // are null.
  if (!params.is_object()) co_return unexpected(CoreError::invalid_input("params must be an object"));

  switch (request.method) {
    case Method::Hello:
      co_return hello();
    case Method::AuthenticateWithPassword: {
      auto username = required_string(params, "username");
      if (!username) co_return unexpected(std::move(username).error());
      auto password = required_string(params, "password");
      if (!password) co_return unexpected(std::move(password).error());
      co_return co_await authenticate_with_password(client, std::move(*username), std::move(*password));
    }
    case Method::AuthenticateWithToken: {
      auto token = required_string(params, "token");
      if (!token) co_return unexpected(std::move(token).error());
      co_return co_await authenticate_with_token(client, std::move(*token));
    }
    case Method::DiscoverCapabilities: {
      auto token = required_string(params, "token");
      if (!token) co_return unexpected(std::move(token).error());
      co_return co_await discover_capabilities(client, std::move(*token));
    }
    case Method::RefreshDashboard: {
      auto token = required_string(params, "token");
      if (!token) co_return unexpected(std::move(token).error());
      auto sections = optional_sections(params);
      if (!sections) co_return unexpected(std::move(sections).error());
      co_return co_await refresh_dashboard(client, std::move(*token), std::move(*sections));
    }
    case Method::LoadCourse: {
      auto token = required_string(params, "token");
      if (!token) co_return unexpected(std::move(token).error());
      auto course_id = required_i64(params, "course_id");
      if (!course_id) co_return unexpected(std::move(course_id).error());
      co_return co_await load_course(client, std::move(*token), *course_id);
    }
    case Method::ResolveDestination: {
      auto destination = required_string(params, "destination");
      if (!destination) co_return unexpected(std::move(destination).error());
      // Resolved without awaiting, and its Result is returned directly.
      co_return client.resolve_destination(*destination);
    }
  }
  // Reached only if method holds a value outside the seven enumerators.
  invariant_failure("request method is one of the seven");
}

Response result_response(std::string id, Json result) {
  std::optional<std::string> failure;
  // The byte count from json::size is compared with the limit, but a failure text that json::size
  // sets takes precedence.
  const std::size_t bytes = json::size(result, &failure);
  // The writer's texts and the limit's carry nothing of the request.
  const RequestSecrets none;
  if (failure) return error_response(std::move(id), CoreError::invalid_response(*failure), none);
  // For example, a 2097153-byte result becomes "invalid Moodle response: response exceeds 2097152
  // byte limit".
  if (bytes > MAX_MESSAGE_BYTES) return error_response(std::move(id), response_limit_error(), none);
  Response response;
  response.id = std::move(id);
  response.result = std::move(result);
  return response;
}

boost::asio::awaitable<Response> handle(MoodleClient& client, Request request) {
  // id is copied and the secrets taken from params before request is moved into dispatch.
  std::string id = request.id;
  const RequestSecrets secrets = request_secrets(request.params);
  if (request.version != PROTOCOL_VERSION) {
    // A version other than 4 becomes wire code invalid_input with the message "invalid request:
    // unsupported protocol version".
    co_return error_response(std::move(id), CoreError::invalid_input("unsupported protocol version"), secrets);
  }
  Result<Json> outcome = co_await dispatch(client, std::move(request));
  if (!outcome) co_return error_response(std::move(id), outcome.error(), secrets);
  // Successful results are not masked; only their size is checked.
  co_return result_response(std::move(id), std::move(outcome).value());
}

}  // namespace orvo
