/*
 * Turns a Json value into compact JSON text through one recursive walk, emit, which hands every
 * byte to a sink. StringSink appends to a string for write, to_text and write_string, while
 * CountingSink only adds up lengths, so size gives the byte count that write would append without
 * building the text. Strings go through emit_string and numbers through emit_number and
 * format_double. A value that cannot be written is put as null, and the first such fault is kept
 * in an optional that the walk threads through every call.
 */
#include "platform/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace orvo::json {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// The escape written for a byte, or empty when the byte is written as it is.
std::string_view escape_of(unsigned char c, std::array<char, 6>& scratch) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  if (c < 0x20) {
    scratch = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
    return {scratch.data(), scratch.size()};
  }
  return {};
}

struct StringSink {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void put(std::string_view s) { out.append(s); }
};

// Has the same put interface as StringSink, so the same emit path measures output without
// allocating it.
struct CountingSink {
  std::size_t count = 0;
  void put(char) { ++count; }
  void put(std::string_view s) { count += s.size(); }
};

// Bytes that need an escape: the quotation mark, the reverse solidus and the C0 controls.
constexpr std::array<bool, 256> NEEDS_ESCAPE = [] {
  // Built at compile time, this is true exactly for the bytes escape_of turns into an escape.
  // Bytes from 0x7F up, including UTF-8 sequences, pass through unchanged.
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

template <class Sink>
void emit_string(std::string_view text, Sink& sink) {
  sink.put('"');
  // run_start marks the first byte not yet written, so unescaped bytes go out as one run per
  // escape instead of one call per byte. For example, a"b gives the run a, the escape, then b.
  std::size_t run_start = 0;
  std::array<char, 6> scratch{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!NEEDS_ESCAPE[c]) continue;
    sink.put(text.substr(run_start, i - run_start));
    sink.put(escape_of(c, scratch));
    run_start = i + 1;
  }
  sink.put(text.substr(run_start));
  sink.put('"');
}

// Shortest round-trip digits: fixed notation with ".0" for integral values when
// the decimal exponent is from -5 to 16, exponent form otherwise.
void format_double(double value, std::string& out) {
  // Zero is handled on its own so that a negative zero keeps its sign as -0.0.
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx
  std::array<char, 64> buf{};
  // Without a precision, to_chars gives the shortest digits that read back to the same double. The
  // sign is then taken off, and the digits are gathered without the point.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);
  if (negative) out.push_back('-');
  const int n = static_cast<int>(digits.size());
  // 1234.5 arrives as 1.2345e+03, giving digits 12345 and exponent 3, so it is written 1234.5. 100
  // gives digits 1 and exponent 2, so it is padded to 100.0. 0.00012 has exponent -4, so it
  // becomes 0. followed by three zeros and 12.
  if (exponent >= -5 && exponent <= 16) {
    if (exponent < 0) {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits);
    } else if (exponent + 1 >= n) {
      out.append(digits);
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  // Exponent form puts one digit, the rest after a point, then e and the exponent with no padding.
  // For example, -1.5e-07 is written -1.5e-7.
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.append(std::to_string(exponent));
}

template <class Sink>
void emit_number(const Json& value, Sink& sink, std::optional<std::string>& error) {
  std::array<char, 32> buf{};
  // Unsigned is tested first, so values above the int64 range keep their digits; 32 bytes hold any
  // 64-bit decimal.
  if (value.is_number_unsigned()) {
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value.get<std::uint64_t>());
    sink.put(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())));
  } else if (value.is_number_integer()) {
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value.get<std::int64_t>());
    sink.put(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())));
  } else {
    double d = value.get<double>();
    // NaN and infinities have no JSON form, so they are written as null. Only the first fault is
    // recorded.
    if (!std::isfinite(d)) {
      if (!error) error = "cannot write a non-finite number";
      sink.put("null");
      return;
    }
    std::string text;
    format_double(d, text);
    sink.put(text);
  }
}

template <class Sink>
void emit(const Json& value, Sink& sink, std::optional<std::string>& error) {
  switch (value.type()) {
    case Json::value_t::null:
    // A discarded value is written as null, just like a null.
    case Json::value_t::discarded: sink.put("null"); return;
    case Json::value_t::boolean: sink.put(value.get<bool>() ? "true" : "false"); return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: emit_number(value, sink, error); return;
    case Json::value_t::string: emit_string(value.get_ref<const std::string&>(), sink); return;
    case Json::value_t::binary: sink.put("null"); if (!error) error = "cannot write binary data"; return;
    case Json::value_t::array: {
      sink.put('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) sink.put(',');
        first = false;
        emit(element, sink, error);
      }
      sink.put(']');
      return;
    }
    case Json::value_t::object: {
      sink.put('{');
      bool first = true;
      // Members are written in the object's own iteration order, with keys escaped as strings.
      for (const auto& [key, member] : value.items()) {
        if (!first) sink.put(',');
        first = false;
        emit_string(key, sink);
        sink.put(':');
        emit(member, sink, error);
      }
      sink.put('}');
      return;
    }
  }
}

}  // namespace

// Appends to out without clearing it; the result is the first fault, if there is one.
std::optional<std::string> write(const Json& value, std::string& out) {
  StringSink sink{out};
  std::optional<std::string> error;
  emit(value, sink, error);
  return error;
}

std::string to_text(const Json& value) {
  std::string out;
  // The fault text is dropped here; the offending number already reads as null in the output.
  write(value, out);
  return out;
}

std::size_t size(const Json& value, std::optional<std::string>* error) {
  CountingSink sink;
  std::optional<std::string> failure;
  // Runs the same walk as write, so the count matches the bytes write would append, faults
  // included.
  emit(value, sink, failure);
  if (error) *error = std::move(failure);
  return sink.count;
}

void write_string(std::string_view text, std::string& out) {
  StringSink sink{out};
  emit_string(text, sink);
}

}  // namespace orvo::json
