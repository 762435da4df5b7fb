#pragma once
// The site-relative link of a Moodle record.

#include <string>

#include "platform/json/json.hpp"

namespace orvo {

// The path and query of the record's link when that link is an absolute URL
// on the fixed LMS origin; otherwise the empty text. The link is the first of
// the keys "url", "contexturl", "fileurl", "contenturl" that the record holds
// (that key alone decides, whatever its value). The fragment is dropped; a
// query, even an empty one, is kept with its "?". A blob: URL, whose path is
// the whole URL it wraps, gives the empty text too.
std::string destination(const Json& record);

}  // namespace orvo
