/*
 * Turns the host part of a URL into its serialised form or a ParseFailure. A bracketed host is
 * read as eight IPv6 pieces and written back with its longest zero run compressed; an opaque host
 * is checked for forbidden bytes and percent-encoded. Any other host is percent-decoded and mapped
 * to ASCII, and when its last label is numeric it is read as IPv4 and written as four dotted
 * decimals. Plain ASCII domains are only lower-cased; others go through one ICU UTS #46 mapper
 * opened on first use and shared by every later call.
 */
#include "platform/url/host.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <unicode/uidna.h>

#include "platform/invariant.hpp"
#include "platform/text/text.hpp"
#include "platform/url/percent_encode.hpp"
#include "platform/url/utf8.hpp"

namespace orvo::url {
namespace {

constexpr std::size_t IPV6_PIECE_COUNT = 8;
constexpr std::size_t IPV4_MAX_PARTS = 4;
// The longest domain handed to UTS #46 mapping. ICU's mapping takes time
// quadratic in the number of labels (a 2 MiB host of short non-ASCII labels
// takes half a minute); no name that DNS can carry comes near this size.
constexpr std::size_t MAX_IDNA_DOMAIN_BYTES = 4096;
// Any IPv4 number at or above 2^32 fails, so larger values need not be exact.
constexpr std::uint64_t IPV4_NUMBER_SATURATION = std::uint64_t{1} << 33;

using Ipv6Address = std::array<std::uint16_t, IPV6_PIECE_COUNT>;

// Opaque hosts are checked against this set alone, so '%' and most controls pass there; domains
// also refuse C0 controls, '%' and DEL.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}


// --- IPv4 -------------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // "0x" or "0X" selects hexadecimal and any other leading zero with more digits octal, so "0x7f"
  // is 127, "010" is 8, "08" fails and a bare "0x" gives 0.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = text::hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Capping at 2^33 keeps value * 16 + 15 far below 2^64 on long inputs; every capped value is
    // above 2^32 and is refused later.
    if (value > IPV4_NUMBER_SATURATION) value = IPV4_NUMBER_SATURATION;
  }
  return value;
}

// A domain whose last label is a number must be an IPv4 address.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::string_view last = input.substr(input.rfind('.') == std::string_view::npos ? 0 : input.rfind('.') + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && text::is_ascii_digit(c);
  // All-digit labels count even when parse_ipv4_number refuses them, so "host.09" is treated as an
  // address and fails as IPv4 instead of passing as a domain.
  return all_digits || parse_ipv4_number(last).has_value();
}

Expected<std::uint32_t, ParseFailure> parse_ipv4(std::string_view input) {
  // An empty part, as in "1..2", fails as non-numeric, and the count check before each parse
  // refuses a fifth part.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, IPV4_MAX_PARTS> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == IPV4_MAX_PARTS) return unexpected(ParseFailure::Ipv4TooManyParts);
    auto number = parse_ipv4_number(part);
    if (!number) return unexpected(ParseFailure::Ipv4NonNumericPart);
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return unexpected(ParseFailure::Ipv4OutOfRangePart);
  }
  std::uint64_t last = numbers[count - 1];
  // The last part fills the bytes the others leave: with three parts it must be below 2^16, so
  // "1.2.3" gives 16,908,291, written as 1.2.0.3.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return unexpected(ParseFailure::Ipv4OutOfRangePart);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
}

// --- IPv6 -------------------------------------------------------------------

Expected<Ipv6Address, ParseFailure> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  // compress holds the piece index where "::" stood; pieces written after it are moved to the end
  // once parsing finishes.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return unexpected(ParseFailure::Ipv6InvalidCompression);
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == IPV6_PIECE_COUNT) return unexpected(ParseFailure::Ipv6TooManyPieces);
    // A piece ends by consuming its own colon, so a colon at a piece's start is the second one of
    // "::"; a second such pair fails.
    if (at(p) == ':') {
      if (compress) return unexpected(ParseFailure::Ipv6MultipleCompression);
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read; a fifth leaves p on a digit, which then fails as an
    // invalid code point, as in "12345::1".
    while (length < 4 && at(p) != -1 && text::hex_digit_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(text::hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return unexpected(ParseFailure::Ipv4InIpv6InvalidCodePoint);
      // On a dot the digits just read are given back and reread as dotted decimal; its four
      // numbers fill two pieces, so at most six may come before.
      p -= length;
      if (piece_index > IPV6_PIECE_COUNT - 2) return unexpected(ParseFailure::Ipv4InIpv6TooManyPieces);
      std::size_t numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return unexpected(ParseFailure::Ipv4InIpv6InvalidCodePoint);
          }
        }
        if (at(p) == -1 || !text::is_ascii_digit(static_cast<char>(at(p)))) {
          return unexpected(ParseFailure::Ipv4InIpv6InvalidCodePoint);
        }
        while (at(p) != -1 && text::is_ascii_digit(static_cast<char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return unexpected(ParseFailure::Ipv4InIpv6InvalidCodePoint);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return unexpected(ParseFailure::Ipv4InIpv6OutOfRangePart);
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return unexpected(ParseFailure::Ipv4InIpv6TooFewParts);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A colon after a piece needs more input after it, so "1:" fails while "1::" goes on to the
      // compression branch.
      if (at(p) == -1) return unexpected(ParseFailure::Ipv6InvalidCodePoint);
    } else if (at(p) != -1) {
      return unexpected(ParseFailure::Ipv6InvalidCodePoint);
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Pieces written after compress are swapped to the end with zeros left between: "1::2" has
    // pieces 1 and 2 at indexes 0 and 1, compress 1, and ends as 1, six zeros, 2.
    std::size_t swaps = piece_index - *compress;
    piece_index = IPV6_PIECE_COUNT - 1;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != IPV6_PIECE_COUNT) {
    return unexpected(ParseFailure::Ipv6TooFewPieces);
  }
  return address;
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  // The first longest run of at least two zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict comparison means a lone zero piece is never compressed and the
  // earliest of equal runs wins: 1:0:0:2:0:0:0:3 becomes [1:0:0:2::3].
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < IPV6_PIECE_COUNT;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < IPV6_PIECE_COUNT && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char HEX_LOWER[] = "0123456789abcdef";
  out += '[';
  for (std::size_t i = 0; i < IPV6_PIECE_COUNT; ++i) {
    if (compress && i == *compress) {
      // A run at the start needs both colons; elsewhere the previous piece already wrote one, and
      // a run at the end gives "1::".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (piece >> shift) & 0xF;
      // Leading zero digits are skipped, but the last digit is always written, so a zero piece
      // prints "0".
      if (digit != 0 || started || shift == 0) {
        out += HEX_LOWER[digit];
        started = true;
      }
    }
    if (i != IPV6_PIECE_COUNT - 1) out += ':';
  }
  out += ']';
}

// --- Domains ----------------------------------------------------------------

const UIDNA* uts46_mapper() {
  // The static is initialised once, with the language serialising concurrent first calls; failure
  // to open the mapper goes to invariant_failure.
  static const UIDNA* const mapper = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* created = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    if (U_FAILURE(status) || created == nullptr) invariant_failure("ICU UTS #46 mapper is available");
    return created;
  }();
  return mapper;
}

// Errors UTS #46 reports that the URL Standard does not check (CheckHyphens
// and VerifyDnsLength are false).
constexpr std::uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Writes the domain lower-cased to `out` when UTS #46 would give it back just
// so: ASCII letters, digits, hyphens and dots only, and no label that claims
// to be Punycode. Returns false (and leaves `out` unspecified) otherwise.
bool lowercase_plain_domain(std::string_view domain, std::string& out) {
  out.resize(domain.size());
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    char c = domain[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (!((c >= 'a' && c <= 'z') || text::is_ascii_digit(c) || c == '-' || c == '.')) return false;
    // The test reads the original bytes, with | 0x20 folding 'N' to 'n', so a label starting
    // "xn--" in any case goes to ICU to be checked as Punycode.
    if (label_start && c == 'x' && i + 3 < domain.size() && (domain[i + 1] | 0x20) == 'n' && domain[i + 2] == '-' &&
        domain[i + 3] == '-') {
      return false;
    }
    label_start = c == '.';
    out[i] = c;
  }
  return true;
}

// UTS #46 ToASCII with the URL Standard's settings; false on any error the
// Standard checks.
bool uts46_to_ascii(std::string_view domain, std::string& out) {
  if (domain.size() > MAX_IDNA_DOMAIN_BYTES) return false;
  // On U_BUFFER_OVERFLOW_ERROR ICU returns the length needed, and the call is repeated with that
  // exact size and a fresh info and status.
  out.resize(domain.size() * 2 + 32);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = uidna_nameToASCII_UTF8(uts46_mapper(), domain.data(), static_cast<std::int32_t>(domain.size()),
                                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(uts46_mapper(), domain.data(), static_cast<std::int32_t>(domain.size()),
                                    out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  }
  // Bits in IGNORED_IDNA_ERRORS are masked off; any remaining bit, or a failure status, refuses
  // the domain.
  if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

Expected<std::string, ParseFailure> domain_to_ascii(std::string_view domain) {
  std::string result;
  // The plain path needs no forbidden-byte scan since it only outputs letters, digits, hyphens and
  // dots; ICU output is scanned.
  if (!lowercase_plain_domain(domain, result)) {
    if (!uts46_to_ascii(domain, result)) return unexpected(ParseFailure::DomainToAscii);
    for (char c : result) {
      if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
        return unexpected(ParseFailure::DomainInvalidCodePoint);
      }
    }
  }
  // An empty domain passes the plain path with an empty result and is refused here.
  if (result.empty()) return unexpected(ParseFailure::DomainToAscii);
  return result;
}

}  // namespace

Expected<std::string, ParseFailure> parse_host(std::string_view input, bool is_opaque) {
  std::string out;
  if (!input.empty() && input.front() == '[') {
    // A lone "[" is too short to be closed; the brackets are stripped before parsing and written
    // back by serialize_ipv6.
    if (input.size() < 2 || input.back() != ']') return unexpected(ParseFailure::Ipv6Unclosed);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return unexpected(address.error());
    serialize_ipv6(*address, out);
    return out;
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return unexpected(ParseFailure::HostInvalidCodePoint);
    }
    append_percent_encoded(out, input, EncodeSet::C0Control);
    return out;
  }
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // Percent-decoding can yield any bytes, so the result must pass is_valid_utf8 before the
  // mapping.
  if (!is_valid_utf8(domain)) return unexpected(ParseFailure::DomainToAscii);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // A numeric last label leaves no domain result: "example.123" fails as IPv4 because "example" is
  // not a number, and "0x7f.1" becomes 127.0.0.1.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return unexpected(address.error());
    serialize_ipv4(*address, out);
    return out;
  }
  return ascii;
}

}  // namespace orvo::url
