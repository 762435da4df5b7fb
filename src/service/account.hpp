#pragma once
// The public pieces of the site information that the account results share.

#include "platform/json/json.hpp"

namespace orvo {

// { site_name, site_url, student_name, user_id }: copies of the site
// information's sitename, fullname and userid (null when absent) and the
// fixed LMS origin text.
Json safe_site(const Json& site_info);

// A copy of the site information's userid, or null.
Json account_id(const Json& site_info);

}  // namespace orvo
