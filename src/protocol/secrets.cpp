#include "protocol/secrets.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/text/text.hpp"

namespace orvo {
namespace {

// A byte range [begin, end) of the text being masked.
struct Span {
  std::size_t begin;
  std::size_t end;
  auto operator<=>(const Span&) const = default;
};

// The text read through an encoding: the bytes it stands for, each with the
// span of the text it was read from.
struct Reading {
  std::string bytes;
  std::vector<Span> sources;

  void put(char byte, std::size_t begin, std::size_t end) {
    bytes.push_back(byte);
    sources.push_back({begin, end});
  }
};

constexpr std::size_t PERCENT_ESCAPE_BYTES = 3;  // %XX
constexpr std::size_t UNICODE_ESCAPE_BYTES = 6;  // \uXXXX

// The value of `count` hex digits at `at`, if they are all there.
std::optional<std::uint32_t> hex_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    int digit = text::hex_digit_value(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The text with each %XX read as the byte XX and each "+" as a space.
Reading percent_decoded(std::string_view text) {
  Reading reading;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%') {
      if (auto byte = hex_at(text, i + 1, 2)) {
        reading.put(static_cast<char>(*byte), i, i + PERCENT_ESCAPE_BYTES);
        i += PERCENT_ESCAPE_BYTES;
        continue;
      }
    }
    reading.put(text[i] == '+' ? ' ' : text[i], i, i + 1);
    ++i;
  }
  return reading;
}

// The code point of the \uXXXX escape (or surrogate pair of escapes) at `at`,
// with the number of bytes it takes; none for a lone surrogate.
std::optional<std::pair<std::uint32_t, std::size_t>> unicode_escape_at(std::string_view text, std::size_t at) {
  auto unit = hex_at(text, at + 2, 4);
  if (!unit) return std::nullopt;
  if (text::is_low_surrogate(*unit)) return std::nullopt;
  if (!text::is_high_surrogate(*unit)) return std::pair{*unit, UNICODE_ESCAPE_BYTES};
  const std::size_t next = at + UNICODE_ESCAPE_BYTES;
  if (text.substr(next, 2) != "\\u") return std::nullopt;
  auto low = hex_at(text, next + 2, 4);
  if (!low || !text::is_low_surrogate(*low)) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(text::combine_surrogates(*unit, *low)), 2 * UNICODE_ESCAPE_BYTES};
}

void put_utf8(Reading& reading, std::uint32_t code_point, Span source) {
  std::string bytes;
  text::append_utf8(bytes, static_cast<char32_t>(code_point));
  for (char byte : bytes) reading.put(byte, source.begin, source.end);
}

// The byte a two-character JSON escape (\" \\ \/ \b \f \n \r \t) stands for.
std::optional<char> short_escape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

// The text with its JSON string escapes read as what they stand for; any
// other backslash is read as itself.
Reading json_unescaped(std::string_view text) {
  Reading reading;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (auto byte = short_escape(text[i + 1])) {
        reading.put(*byte, i, i + 2);
        i += 2;
        continue;
      }
      if (text[i + 1] == 'u') {
        if (auto escape = unicode_escape_at(text, i)) {
          put_utf8(reading, escape->first, {i, i + escape->second});
          i += escape->second;
          continue;
        }
      }
    }
    reading.put(text[i], i, i + 1);
    ++i;
  }
  return reading;
}

// Knuth-Morris-Pratt: for each prefix of `pattern`, the length of its longest
// proper prefix that is also its suffix.
std::vector<std::size_t> border_table(std::string_view pattern) {
  std::vector<std::size_t> border(pattern.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  return border;
}

// Calls found(begin, end) for every occurrence of `pattern`, overlapping ones included.
template <class Found>
void find_all(std::string_view text, std::string_view pattern, const std::vector<std::size_t>& border, Found found) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) {
      found(i + 1 - pattern.size(), i + 1);
      k = border[k - 1];
    }
  }
}

// Whether `span` lies inside one of the (sorted, disjoint) marks.
bool inside_a_mark(const std::vector<Span>& marks, Span span) {
  auto after = std::upper_bound(marks.begin(), marks.end(), span.begin,
                                [](std::size_t begin, const Span& mark) { return begin < mark.begin; });
  if (after == marks.begin()) return false;
  return std::prev(after)->end >= span.end;
}

std::vector<Span> marks_in(std::string_view text) {
  std::vector<Span> marks;
  for (std::size_t at = text.find(REDACTED_MARK); at != std::string_view::npos;
       at = text.find(REDACTED_MARK, at + REDACTED_MARK.size())) {
    marks.push_back({at, at + REDACTED_MARK.size()});
  }
  return marks;
}

}  // namespace

RequestSecrets::RequestSecrets(std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) add(secret);
}

void RequestSecrets::add(std::string_view secret) {
  if (secret.size() < MIN_MASKED_SECRET_BYTES) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  secrets_.emplace_back(secret);
}

std::string RequestSecrets::mask(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  // Readings are made only when the text holds what they would decode.
  std::vector<Reading> readings;
  if (text.find_first_of("%+") != std::string_view::npos) readings.push_back(percent_decoded(text));
  if (text.find('\\') != std::string_view::npos) readings.push_back(json_unescaped(text));

  std::vector<Span> found;
  for (const std::string& secret : secrets_) {
    const std::vector<std::size_t> border = border_table(secret);
    find_all(text, secret, border, [&](std::size_t begin, std::size_t end) { found.push_back({begin, end}); });
    for (const Reading& reading : readings) {
      find_all(reading.bytes, secret, border, [&](std::size_t begin, std::size_t end) {
        found.push_back({reading.sources[begin].begin, reading.sources[end - 1].end});
      });
    }
  }
  if (found.empty()) return std::string(text);

  const std::vector<Span> marks = marks_in(text);
  std::erase_if(found, [&marks](Span span) { return inside_a_mark(marks, span); });
  std::sort(found.begin(), found.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < found.size();) {
    Span merged = found[i];
    for (++i; i < found.size() && found[i].begin < merged.end; ++i) merged.end = std::max(merged.end, found[i].end);
    out.append(text.substr(copied, merged.begin - copied));
    out.append(REDACTED_MARK);
    copied = merged.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace orvo
