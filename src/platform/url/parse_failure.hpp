#pragma once
// Why the URL parser refused its input (named after the URL Standard's
// validation errors that end parsing).

#include <cstdint>
#include <string_view>

namespace orvo::url {

enum class ParseFailure : std::uint8_t {
  MissingSchemeNonRelativeUrl,
  HostMissing,
  PortOutOfRange,
  PortInvalid,
  HostInvalidCodePoint,
  DomainInvalidCodePoint,
  DomainToAscii,
  Ipv4TooManyParts,
  Ipv4NonNumericPart,
  Ipv4OutOfRangePart,
  Ipv6Unclosed,
  Ipv6InvalidCompression,
  Ipv6TooManyPieces,
  Ipv6MultipleCompression,
  Ipv6InvalidCodePoint,
  Ipv6TooFewPieces,
  Ipv4InIpv6TooManyPieces,
  Ipv4InIpv6InvalidCodePoint,
  Ipv4InIpv6OutOfRangePart,
  Ipv4InIpv6TooFewParts,
  TooLong,
};

std::string_view describe(ParseFailure failure);

}  // namespace orvo::url
