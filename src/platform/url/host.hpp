#pragma once
// Host parsing: domains mapped to ASCII by UTS #46, IPv4 and IPv6 addresses,
// and the opaque hosts of non-special schemes. Gives the serialised host.

#include <string>
#include <string_view>

#include "platform/expected.hpp"
#include "platform/url/parse_failure.hpp"

namespace orvo::url {

// `input` is the host as written in the URL (still percent-encoded);
// `is_opaque` is true for the hosts of non-special schemes.
Expected<std::string, ParseFailure> parse_host(std::string_view input, bool is_opaque);

}  // namespace orvo::url
