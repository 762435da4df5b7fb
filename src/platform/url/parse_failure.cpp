/*
 * Gives each ParseFailure a fixed English message starting "invalid URL:". The messages are string
 * literals, so the returned views stay valid for the whole program and the caller owns nothing.
 */
#include "platform/url/parse_failure.hpp"

namespace orvo::url {

std::string_view describe(ParseFailure failure) {
  // Each of the 21 enumerators has its own case and no default is written, so the switch covers
  // every value the enum declares.
  switch (failure) {
    case ParseFailure::MissingSchemeNonRelativeUrl: return "invalid URL: relative reference without a base";
    case ParseFailure::HostMissing: return "invalid URL: host missing";
    case ParseFailure::PortOutOfRange: return "invalid URL: port out of range";
    case ParseFailure::PortInvalid: return "invalid URL: port is not a number";
    case ParseFailure::HostInvalidCodePoint: return "invalid URL: forbidden character in host";
    case ParseFailure::DomainInvalidCodePoint: return "invalid URL: forbidden character in domain";
    case ParseFailure::DomainToAscii: return "invalid URL: domain cannot be mapped to ASCII";
    case ParseFailure::Ipv4TooManyParts: return "invalid URL: IPv4 address with too many parts";
    case ParseFailure::Ipv4NonNumericPart: return "invalid URL: IPv4 address with a non-numeric part";
    case ParseFailure::Ipv4OutOfRangePart: return "invalid URL: IPv4 address part out of range";
    case ParseFailure::Ipv6Unclosed: return "invalid URL: IPv6 address without closing bracket";
    case ParseFailure::Ipv6InvalidCompression: return "invalid URL: IPv6 address with invalid compression";
    case ParseFailure::Ipv6TooManyPieces: return "invalid URL: IPv6 address with too many pieces";
    case ParseFailure::Ipv6MultipleCompression: return "invalid URL: IPv6 address compressed twice";
    case ParseFailure::Ipv6InvalidCodePoint: return "invalid URL: invalid character in IPv6 address";
    case ParseFailure::Ipv6TooFewPieces: return "invalid URL: IPv6 address with too few pieces";
    case ParseFailure::Ipv4InIpv6TooManyPieces: return "invalid URL: embedded IPv4 address after too many pieces";
    case ParseFailure::Ipv4InIpv6InvalidCodePoint: return "invalid URL: invalid character in embedded IPv4 address";
    case ParseFailure::Ipv4InIpv6OutOfRangePart: return "invalid URL: embedded IPv4 address part out of range";
    case ParseFailure::Ipv4InIpv6TooFewParts: return "invalid URL: embedded IPv4 address with too few parts";
    case ParseFailure::TooLong: return "invalid URL: too long";
  }
  // Reached only for a value outside the enumerators, as a cast from another integer can give; the
  // caller still gets a usable message.
  return "invalid URL";
}

}  // namespace orvo::url
