#pragma once
// The site context of a token: its site information and its enrolled, visible
// courses as summaries, from the client's one-entry cache or fetched with two calls.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/moodle_client.hpp"

namespace orvo {

// The cached context when it belongs to `token` and is fresh; otherwise the
// site information and the enrolled courses (all but those whose `visible` is
// the integer 0), which are then stored in the cache.
// The members of a site-information reply that the account operations and
// the views read (`userid`, `sitename`, `fullname`).
const json::JsonParts& site_info_parts();

enum class FunctionNames : std::uint8_t { All, Distinct };

// The site information read from its text, record by record: the members of
// site_info_parts() and, under `functions`, the offered function names as
// texts (function_names of the whole reply), all of them in order or each
// once in order of first appearance.
Json site_info_from_text(std::string_view text, FunctionNames names);

boost::asio::awaitable<Result<SiteContext>> context(MoodleClient& client, std::string token);

}  // namespace orvo
