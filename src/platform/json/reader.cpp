#include "platform/json/reader.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace orvo::json {
namespace {

using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// The library's number for "number overflow parsing '...'".
constexpr int LIBRARY_NUMBER_OVERFLOW_ID = 406;

// "line L, column C" of the last of the first `read` bytes of the text, counted
// as the library counts them.
std::string position_text(std::string_view text, std::size_t read) {
  const std::string_view before = text.substr(0, std::min(read, text.size()));
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  return "line " + std::to_string(lines + 1) + ", column " + std::to_string(before.size() - line_start);
}

// The library's description of a fault, without its "[json.exception.x.y] "
// tag and without the bytes it quotes: a text that could not be read may hold
// secrets that nothing knows to mask, so the description names only the kind
// of fault and where it is.
std::string describe_library_fault(std::string_view text, std::size_t position, const std::string& last_read,
                                   const nlohmann::detail::exception& error) {
  if (error.id == LIBRARY_NUMBER_OVERFLOW_ID) return "number overflow at " + position_text(text, position);
  std::string what = error.what();
  if (auto tag_end = what.find("] "); !what.empty() && what.front() == '[' && tag_end != std::string::npos) {
    what.erase(0, tag_end + 2);
  }
  // The words before the quote are the library's own, so its first opening is
  // the quote's; what follows the quote ("; expected ...") is kept.
  constexpr std::string_view quote_opening = "; last read: '";
  if (auto quote = what.find(quote_opening); quote != std::string::npos) {
    const std::string whole_quote = std::string(quote_opening) + last_read + "'";
    what.erase(quote, what.compare(quote, whole_quote.size(), whole_quote) == 0 ? whole_quote.size()
                                                                                 : std::string::npos);
  }
  return what;
}

// Checks a text as the library's parser reads it, building nothing: bounds the
// nesting, shows the keys of the top-level object to an observer and keeps the
// description of the first fault.
class Checker {
 public:
  Checker(std::string_view text, TopLevelKeyObserver* observer) : text_(text), observer_(observer) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return leave(); }
  bool key(Json::string_t& value) {
    if (depth_ == 1 && observer_ && !observer_->on_key(value)) {
      failure_ = observer_->failure;
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_read, const nlohmann::detail::exception& error) {
    failure_ = describe_library_fault(text_, position, last_read, error);
    return false;
  }

  const std::string& failure() const { return failure_; }

 private:
  bool enter() {
    if (++depth_ > MAX_JSON_DEPTH) {
      failure_ = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
      return false;
    }
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::string_view text_;
  TopLevelKeyObserver* observer_;
  std::size_t depth_ = 0;
  std::string failure_;
};

// The checks above while building the value like the library's own parser.
class BoundedBuilder {
 public:
  BoundedBuilder(std::string_view text, Json& result, TopLevelKeyObserver* observer)
      : check_(text, observer), dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t elements) { return check_.start_object(elements) && dom_.start_object(elements); }
  bool end_object() { return check_.end_object() && dom_.end_object(); }
  bool start_array(std::size_t elements) { return check_.start_array(elements) && dom_.start_array(elements); }
  bool end_array() { return check_.end_array() && dom_.end_array(); }
  bool key(Json::string_t& value) { return check_.key(value) && dom_.key(value); }
  bool parse_error(std::size_t position, const std::string& last_read, const nlohmann::detail::exception& error) {
    check_.parse_error(position, last_read, error);
    return dom_.parse_error(position, last_read, error);
  }

  const std::string& failure() const { return check_.failure(); }

 private:
  Checker check_;
  DomBuilder dom_;
};

bool starts_with_byte_order_mark(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// Runs the library's parser over the text with `handler` (a Checker or a
// BoundedBuilder); gives the description of the text's fault, none when the
// text is one JSON value with only JSON whitespace around it.
template <class Handler>
std::optional<std::string> fault_found_by_library(std::string_view text, Handler& handler) {
  if (starts_with_byte_order_mark(text)) return std::string("syntax error: unexpected byte-order mark");
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json, true);
  } catch (const Json::exception&) {
    // Not thrown by these handlers; its text might quote the input.
    return std::string("syntax error");
  }
  if (!ok) return handler.failure().empty() ? std::string("syntax error") : handler.failure();
  // The library's parser takes a NUL byte for the end of its input. Inside a
  // string or a literal it is a fault the parser reports, so in a text the
  // parser took it stands after the value, where the parser stopped reading.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return "parse error at " + position_text(text, nul + 1) +
           ": syntax error while parsing value - unexpected NUL byte; expected end of input";
  }
  return std::nullopt;
}

// A text the direct reader refused: the description of its fault, found by the
// library's parser without building anything. Should the library take the
// text all the same, it builds the value (the observer has seen the keys).
Expected<Json, std::string> read_refused(std::string_view text, TopLevelKeyObserver* observer) {
  Checker check(text, observer);
  if (auto fault = fault_found_by_library(text, check)) return unexpected(std::move(*fault));
  return read_by_library(text);
}

}  // namespace

Expected<Json, std::string> read(std::string_view text, TopLevelKeyObserver* observer) {
  if (!observer) {
    if (auto value = read_directly(text)) return std::move(*value);
    return read_refused(text, nullptr);
  }
  // The observer sees the keys only of a text read whole, as the library's
  // parser would have shown them to it.
  std::vector<std::string> keys;
  if (auto value = read_directly(text, keys)) {
    for (const std::string& key : keys) {
      if (!observer->on_key(key)) return unexpected(observer->failure);
    }
    return std::move(*value);
  }
  return read_refused(text, observer);
}

Expected<Json, std::string> read_parts(std::string_view text, const JsonParts& parts) {
  if (auto value = read_directly(text, parts)) return std::move(*value);
  return read_refused(text, nullptr);
}

Expected<Json, std::string> read_by_library(std::string_view text, TopLevelKeyObserver* observer) {
  Json result;
  BoundedBuilder builder(text, result, observer);
  if (auto fault = fault_found_by_library(text, builder)) return unexpected(std::move(*fault));
  return result;
}

}  // namespace orvo::json
