#pragma once
// The account operations: password sign-in through Moodle's token login, token
// sign-in, and discovery of the web-service functions a site offers; and the
// public pieces of the site information their results share.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "client/moodle_client.hpp"
#include "platform/json/json.hpp"

namespace orvo {

// Posts the token-login form without retry, then reads the site information
// with the token it gives: { account_id, site, token }.
boost::asio::awaitable<Result<Json>> authenticate_with_password(MoodleClient& client, std::string username,
                                                                std::string password);
// Reads the site information without retry: { account_id, site }.
boost::asio::awaitable<Result<Json>> authenticate_with_token(MoodleClient& client, std::string token);
// Reads the site information: { account_id, site, functions, read_only, supported }.
boost::asio::awaitable<Result<Json>> discover_capabilities(MoodleClient& client, std::string token);

// { site_name, site_url, student_name, user_id }: copies of the site
// information's sitename, fullname and userid (null when absent) and the
// fixed LMS origin text.
Json safe_site(const Json& site_info);

// A copy of the site information's userid, or null.
Json account_id(const Json& site_info);

}  // namespace orvo
