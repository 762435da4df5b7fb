// Arbitrary bytes through the URL parser, alone and against a base on the LMS
// origin: nothing crashes, a serialised URL parses again to the same
// serialisation, and the path, query and fragment end the serialisation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/moodle_client.hpp"
#include "platform/invariant.hpp"
#include "platform/url/url.hpp"

namespace {

// Reports a property that fails through `invariant_failure`, with `what` naming it.
void check(bool holds, const char* what) {
  if (!holds) orvo::invariant_failure(what);
}

void check_url(const orvo::url::Url& url) {
  const std::string& href = url.href();
  auto again = orvo::url::Url::parse(href);
  check(again.has_value(), "a serialised URL parses again");
  check(again->href() == href, "parsing a serialised URL gives the same serialisation");
  check(href.starts_with(std::string(url.scheme()) + ":"), "href starts with the scheme");
  std::string tail = std::string(url.pathname());
  if (url.has_query()) tail += "?" + std::string(url.query());
  check(url.request_target() == tail, "request target is path and query");
  const std::size_t fragment_bytes = !url.hash().empty() ? url.hash().size() : href.ends_with('#') ? 1 : 0;
  check(std::string_view(href).substr(0, href.size() - fragment_bytes).ends_with(tail),
        "href ends with path, query and fragment");
  // The hash must be exactly the bytes set aside at the end of the href; an empty hash passes,
  // which covers the bare trailing '#'.
  check(href.substr(href.size() - fragment_bytes) == url.hash() || url.hash().empty(), "href ends with the hash");
  std::string origin = url.origin().serialize();
  check(!origin.empty(), "an origin serialises");
  // Only special URLs are held to a path list starting with '/'; other URLs may keep an opaque
  // path.
  if (!url.is_special()) return;
  check(!url.has_opaque_path() && url.pathname().starts_with('/'), "special URLs have a path list");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so it is parsed once for all inputs. `value()` requires the fixed origin with this
  // path and fragment to parse.
  static const orvo::url::Url base =
      orvo::url::Url::parse(std::string(orvo::FIXED_LMS_ORIGIN) + "/mod/forum/discuss.php?d=5#p1").value();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto alone = orvo::url::Url::parse(input);
  if (alone) {
    check_url(*alone);
    // The parsed URL serves as a base too.
    auto relative = orvo::url::Url::parse("../x/./y?q#f", &*alone);
    if (relative) check_url(*relative);
  }
  // Resolving against the LMS base also gives relative inputs, which fail alone, a URL to check.
  auto resolved = orvo::url::Url::parse(input, &base);
  if (resolved) check_url(*resolved);

  // The input is both key and value; an unescaped '&' would split the pair and a raw space would
  // end up in the body.
  const std::string encoded = orvo::url::form_urlencode({{std::string(input), std::string(input)}});
  check(encoded.find_first_of(" &") == std::string::npos, "form encoding escapes spaces and ampersands");
  return 0;
}
