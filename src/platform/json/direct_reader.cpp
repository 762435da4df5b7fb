#include "platform/json/direct_reader.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/text/text.hpp"

namespace orvo::json {
namespace {

// Whether any of the eight bytes at `at` is a quote, a backslash, a control
// character or not ASCII (it may also say so when only a later byte of the
// eight is one: the caller then looks at them one by one).
bool has_special_byte(const char* at) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return ((word & highs) | below_space | has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\'))) != 0;
}

class DirectReader {
 public:
  DirectReader(std::string_view text, std::vector<std::string>* top_level_keys)
      : at_(text.data()), end_(text.data() + text.size()), top_level_keys_(top_level_keys) {}

  std::optional<Json> read(const JsonParts& parts) {
    Json value;
    if (!read_value(value, 0, parts)) return std::nullopt;
    skip_whitespace();
    if (at_ != end_) return std::nullopt;
    return value;
  }

 private:
  void skip_whitespace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // Consumes `c` after optional whitespace.
  bool take(char c) {
    skip_whitespace();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool take_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // `depth` counts the arrays and objects around the value.
  bool read_value(Json& out, std::size_t depth, const JsonParts& parts) {
    skip_whitespace();
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        if (parts.kind == JsonParts::Kind::Array) return skip_container(out, Json::value_t::object, depth + 1);
        return read_object(out, depth + 1, parts);
      case '[':
        if (parts.kind == JsonParts::Kind::Object) return skip_container(out, Json::value_t::array, depth + 1);
        return read_array(out, depth + 1, parts);
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      case 't':
        out = true;
        return take_word("true");
      case 'f':
        out = false;
        return take_word("false");
      case 'n':
        out = nullptr;
        return take_word("null");
      default:
        return read_number(out);
    }
  }

  static const JsonParts* member_parts(const JsonParts& parts, std::string_view key) {
    if (parts.kind != JsonParts::Kind::Object) return &WHOLE_JSON;
    for (const auto& [name, member] : parts.members) {
      if (name == key) return member;
    }
    return nullptr;
  }

  bool read_object(Json& out, std::size_t depth, const JsonParts& parts) {
    if (depth > MAX_JSON_DEPTH) return false;
    ++at_;
    out = Json(Json::value_t::object);
    auto& members = *out.get_ptr<Json::object_t*>();
    skip_whitespace();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    std::string key;
    for (;;) {
      skip_whitespace();
      if (at_ == end_ || *at_ != '"' || !read_string(key) || !take(':')) return false;
      if (depth == 1 && top_level_keys_) top_level_keys_->push_back(key);
      if (const JsonParts* wanted = member_parts(parts, key)) {
        Json value;
        if (!read_value(value, depth, *wanted)) return false;
        // A repeated key keeps its last value, as the library's parser does.
        members[std::move(key)] = std::move(value);
      } else if (!skip_value(depth)) {
        return false;
      }
      key.clear();
      skip_whitespace();
      if (at_ == end_) return false;
      const char next = *at_++;
      if (next == '}') return true;
      if (next != ',') return false;
    }
  }

  bool read_array(Json& out, std::size_t depth, const JsonParts& parts) {
    if (depth > MAX_JSON_DEPTH) return false;
    ++at_;
    out = Json(Json::value_t::array);
    auto& elements = *out.get_ptr<Json::array_t*>();
    const JsonParts& element_parts =
        parts.kind == JsonParts::Kind::Array && parts.elements ? *parts.elements : WHOLE_JSON;
    skip_whitespace();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      elements.emplace_back();
      const bool built = !(parts.first_only && elements.size() > 1);
      if (built ? !read_value(elements.back(), depth, element_parts) : !skip_value(depth)) return false;
      skip_whitespace();
      if (at_ == end_) return false;
      const char next = *at_++;
      if (next == ']') return true;
      if (next != ',') return false;
    }
  }

  // Reads a value without building it, checking it as strictly as reading it.
  bool skip_value(std::size_t depth) {
    skip_whitespace();
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
      case '[': {
        Json unused;
        return skip_container(unused, *at_ == '{' ? Json::value_t::object : Json::value_t::array, depth + 1);
      }
      case '"':
        scratch_.clear();
        return read_string(scratch_);
      default: {
        Json unused;
        return read_value(unused, depth, WHOLE_JSON);
      }
    }
  }

  // An object or array read without building its contents: `out` becomes an
  // empty one of its kind.
  bool skip_container(Json& out, Json::value_t kind, std::size_t depth) {
    if (depth > MAX_JSON_DEPTH) return false;
    const char close = kind == Json::value_t::object ? '}' : ']';
    ++at_;
    out = Json(kind);
    skip_whitespace();
    if (at_ != end_ && *at_ == close) {
      ++at_;
      return true;
    }
    for (;;) {
      skip_whitespace();
      if (kind == Json::value_t::object) {
        if (at_ == end_ || *at_ != '"') return false;
        scratch_.clear();
        if (!read_string(scratch_) || !take(':')) return false;
      }
      if (!skip_value(depth)) return false;
      skip_whitespace();
      if (at_ == end_) return false;
      const char next = *at_++;
      if (next == close) return true;
      if (next != ',') return false;
    }
  }

  // A string from its opening quote: the escapes decoded, UTF-8 checked as
  // the library checks it (RFC 3629: no overlong forms, no surrogates, at most
  // U+10FFFF), control characters refused.
  bool read_string(std::string& out) {
    ++at_;
    const char* run = at_;
    for (;;) {
      // The plain bytes up to the next quote, escape, control or non-ASCII
      // byte: eight at a time while none of them is one, then one by one.
      while (end_ - at_ >= 8 && !has_special_byte(at_)) at_ += 8;
      while (at_ != end_) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at_;
      }
      out.append(run, at_);
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else {
        const char* sequence = at_;
        if (!read_utf8_sequence()) return false;
        out.append(sequence, at_);
      }
      run = at_;
    }
  }

  // One multi-byte UTF-8 sequence (left in the text: the caller copies it).
  bool read_utf8_sequence() {
    const text::Decoded d = text::decode_at(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
    if (!d.well_formed) return false;
    at_ += d.length;
    return true;
  }

  bool read_hex4(std::uint32_t& value) {
    if (end_ - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = text::hex_digit_value(at_[i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    at_ += 4;
    return true;
  }

  bool read_escape(std::string& out) {
    ++at_;
    if (at_ == end_) return false;
    const char kind = *at_++;
    switch (kind) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t point = 0;
    if (!read_hex4(point)) return false;
    if (text::is_low_surrogate(point)) return false;
    if (text::is_high_surrogate(point)) {
      std::uint32_t low = 0;
      if (!take_word("\\u") || !read_hex4(low) || !text::is_low_surrogate(low)) return false;
      point = text::combine_surrogates(point, low);
    }
    text::append_utf8(out, point);
    return true;
  }

  // A number as the library reads it: an integer without sign as unsigned, one
  // with a minus sign as signed, either as a double when it overflows; a
  // fraction or exponent as a double, which must be finite.
  bool read_number(Json& out) {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || !text::is_ascii_digit(*at_)) return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*at_ == '0') {
      ++at_;
    } else {
      for (; at_ != end_ && text::is_ascii_digit(*at_); ++at_) {
        const auto digit = static_cast<std::uint64_t>(*at_ - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
      }
    }
    bool fraction = false;
    if (at_ != end_ && *at_ == '.') {
      fraction = true;
      ++at_;
      if (at_ == end_ || !text::is_ascii_digit(*at_)) return false;
      while (at_ != end_ && text::is_ascii_digit(*at_)) ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      fraction = true;
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !text::is_ascii_digit(*at_)) return false;
      while (at_ != end_ && text::is_ascii_digit(*at_)) ++at_;
    }
    if (!fraction && !overflow) {
      constexpr auto int_min_magnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (!negative) {
        out = magnitude;
        return true;
      }
      if (magnitude <= int_min_magnitude) {
        out = magnitude == int_min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    // A double, rounded correctly like strtod. One that underflows or
    // overflows is read by strtod itself, as the library reads it: an
    // underflow comes out as a subnormal or zero, an overflow as an infinity,
    // which the library refuses and so is left to it.
    double value = 0;
    auto [end, error] = std::from_chars(start, at_, value);
    if (error == std::errc::result_out_of_range) {
      value = read_double_as_library(start, at_);
    } else if (error != std::errc() || end != at_) {
      return false;
    }
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
  }

  // strtod on a NUL-terminated copy of the number, its decimal point the
  // locale's, as the library's lexer hands it over.
  double read_double_as_library(const char* start, const char* end) {
    const char* locale_point = std::localeconv()->decimal_point;
    const char point = locale_point && *locale_point ? *locale_point : '.';
    number_text_.assign(start, end);
    for (char& c : number_text_) {
      if (c == '.') c = point;
    }
    return std::strtod(number_text_.c_str(), nullptr);
  }

  const char* at_;
  const char* end_;
  std::vector<std::string>* top_level_keys_;  // where wanted, the keys of a top-level object
  std::string scratch_;                       // texts read only to be checked
  std::string number_text_;                   // a number handed to strtod
};

}  // namespace

std::optional<Json> read_directly(std::string_view text, const JsonParts& parts) {
  return DirectReader(text, nullptr).read(parts);
}

std::optional<Json> read_directly(std::string_view text, std::vector<std::string>& top_level_keys) {
  return DirectReader(text, &top_level_keys).read(WHOLE_JSON);
}

}  // namespace orvo::json
