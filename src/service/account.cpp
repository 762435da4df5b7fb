// The account operations: password sign-in through Moodle's token login, token
// sign-in, and discovery of the web-service functions a site offers.
#include "service/account.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "assembly/section_table.hpp"
#include "assembly/site_context.hpp"
#include "client/web_service.hpp"
#include "platform/json/fields.hpp"
#include "platform/text/text.hpp"
#include "protocol/lms_origin.hpp"
#include "protocol/redact.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;

// These attempt counts go to client.begin_budget, each with ACCOUNT_OPERATION_TIME, at the start
// of the matching operation.
constexpr std::size_t PASSWORD_SIGN_IN_ATTEMPTS = 4;
constexpr std::size_t TOKEN_SIGN_IN_ATTEMPTS = 2;
constexpr std::size_t CAPABILITY_DISCOVERY_ATTEMPTS = 2;
constexpr std::chrono::seconds ACCOUNT_OPERATION_TIME = 25s;

constexpr std::string_view LOGIN_PATH = "login/token.php";
constexpr std::string_view LOGIN_SERVICE = "moodle_mobile_app";
// The byte limit handed to post_form for the token-login reply, which is 256 KiB.
constexpr std::uint64_t LOGIN_REPLY_MAX_BYTES = 262144;

// The failure text of a login reply that carries no usable token.
std::string login_failure_text(const Json& reply) {
  // Uses whatever fields::first_held picks from "error" and "message" when it is a string;
  // otherwise the fixed text below.
  if (const std::string* text = fields::string_value(fields::first_held(reply, {"error", "message"}))) return *text;
  return "token response omitted a token";
}

Json account_result(const Json& site_info) {
  Json result = Json::object();
  result["account_id"] = account_id(site_info);
  result["site"] = safe_site(site_info);
  return result;
}

}  // namespace

Json safe_site(const Json& site_info) {
  Json site = Json::object();
  site["site_name"] = fields::copy_or(site_info, "sitename");
  // The URL is always the compiled-in origin, whatever the site information holds.
  site["site_url"] = std::string(FIXED_LMS_ORIGIN);
  site["student_name"] = fields::copy_or(site_info, "fullname");
  site["user_id"] = fields::copy_or(site_info, "userid");
  return site;
}

Json account_id(const Json& site_info) { return fields::copy_or(site_info, "userid"); }

boost::asio::awaitable<Result<Json>> authenticate_with_password(MoodleClient& client, std::string username,
                                                                std::string password) {
  // The budget starts before the input checks, so a rejected call still begins one.
  client.begin_budget(PASSWORD_SIGN_IN_ATTEMPTS, ACCOUNT_OPERATION_TIME);
  // Only the username is tested for blankness: a password of spaces is accepted, but an empty one
  // is not.
  if (text::is_blank(username) || password.empty()) {
    co_return unexpected(CoreError::invalid_input("username and password are required"));
  }
  // The password, and the token once the LMS has given one, are masked in
  // every error text of the sign-in.
  RequestSecrets secrets{password};
  auto url = client.endpoint(LOGIN_PATH);
  // An endpoint failure is passed on without masking.
  if (!url) co_return unexpected(std::move(url).error());
  // The password is moved into the form only after secrets has stored its own copy. Passwords
  // under four bytes are not kept by RequestSecrets.
  FormPairs form{
      {"username", std::move(username)},
      {"password", std::move(password)},
      {"service", std::string(LOGIN_SERVICE)},
  };
  Result<Json> reply = co_await client.post_form(std::move(url).value(), std::move(form), LOGIN_REPLY_MAX_BYTES);
  // Failures of the post have the password masked by value before they are returned.
  if (!reply) co_return unexpected(reply.error().masked(secrets));

  const std::string* given = fields::string_field(*reply, "token");
  std::string token = given ? *given : std::string();
  // A missing, non-string or empty token counts as a failed sign-in. The LMS's text is masked by
  // value and by credential word.
  if (token.empty()) {
    co_return unexpected(CoreError::authentication_failed(redact(login_failure_text(*reply), secrets)));
  }

  // secrets is handed on to the site-information read, and its failure is returned as the client
  // produced it.
  Result<Json> info = co_await client.site_info_without_retry(token, std::move(secrets), site_info_parts());
  if (!info) co_return unexpected(std::move(info).error());
  Json result = account_result(*info);
  result["token"] = std::move(token);
  co_return result;
}

boost::asio::awaitable<Result<Json>> authenticate_with_token(MoodleClient& client, std::string token) {
  client.begin_budget(TOKEN_SIGN_IN_ATTEMPTS, ACCOUNT_OPERATION_TIME);
  // No request secrets are passed here: the set is empty.
  Result<Json> info = co_await client.site_info_without_retry(std::move(token), {}, site_info_parts());
  if (!info) co_return unexpected(std::move(info).error());
  co_return account_result(*info);
}

boost::asio::awaitable<Result<Json>> discover_capabilities(MoodleClient& client, std::string token) {
  client.begin_budget(CAPABILITY_DISCOVERY_ATTEMPTS, ACCOUNT_OPERATION_TIME);
  Result<std::string> text =
      co_await client.call_text(std::move(token), std::string(SITE_INFO_FUNCTION), Json::object());
  if (!text) co_return unexpected(std::move(text).error());
  // The raw reply is parsed with FunctionNames::All, and afterwards the raw text is emptied and
  // its storage released, since only the parsed value is used from here on.
  const Json info = site_info_from_text(*text, FunctionNames::All);
  text->clear();
  text->shrink_to_fit();
  Json result = account_result(info);
  result["functions"] = function_names(info);
  // read_only is always true in this result.
  result["read_only"] = true;
  result["supported"] = capability_support(info);
  co_return result;
}

}  // namespace orvo
