// The site-relative link of a Moodle record.
#include "assembly/record_link.hpp"

#include <array>
#include <string_view>

#include "platform/json/fields.hpp"
#include "platform/url/url.hpp"
#include "protocol/lms_origin.hpp"

namespace orvo {
namespace {

constexpr std::array<std::string_view, 4> LINK_KEYS = {"url", "contexturl", "fileurl", "contenturl"};

}  // namespace

std::string destination(const Json& record) {
  const std::string* link = fields::string_value(fields::first_held(record, LINK_KEYS));
  if (!link) return {};
  auto parsed = url::Url::parse(*link);
  if (!parsed) return {};
  url::Origin origin = parsed->origin();
  if (origin.opaque || origin.serialize() != FIXED_LMS_ORIGIN) return {};
  // A blob: URL shares the origin of the URL it wraps but has no site path:
  // its path is that whole inner URL.
  if (parsed->has_opaque_path()) return {};
  std::string site_relative(parsed->pathname());
  if (parsed->has_query()) {
    site_relative += '?';
    site_relative += parsed->query();
  }
  return site_relative;
}

}  // namespace orvo
