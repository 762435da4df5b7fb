#include "platform/json/reader.hpp"

#include "platform/text/utf8_repair.hpp"

namespace orvo::json {
namespace {

using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// Builds the value like the library's own parser, and also bounds the nesting
// and shows the keys of the top-level object to an observer.
class BoundedBuilder {
 public:
  BoundedBuilder(Json& result, TopLevelKeyObserver* observer) : dom_(result, false), observer_(observer) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t elements) { return enter() && dom_.start_object(elements); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) { return enter() && dom_.start_array(elements); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool key(Json::string_t& value) {
    if (depth_ == 1 && observer_ && !observer_->on_key(value)) {
      failure_ = observer_->failure;
      return false;
    }
    return dom_.key(value);
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    // Keep the library's description without its "[json.exception.x.y] " tag.
    std::string_view what = error.what();
    if (auto tag_end = what.find("] "); !what.empty() && what.front() == '[' && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    // The description quotes the bytes last read, which need not be UTF-8.
    failure_ = text::repair_utf8(what);
    return dom_.parse_error(position, token, error);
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

  DomBuilder dom_;
  TopLevelKeyObserver* observer_;
  std::size_t depth_ = 0;
  std::string failure_;
};

bool starts_with_byte_order_mark(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

}  // namespace

Expected<Json, std::string> read(std::string_view text, TopLevelKeyObserver* observer) {
  if (!observer) {
    if (auto value = read_directly(text)) return std::move(*value);
  }
  return read_by_library(text, observer);
}

Expected<Json, std::string> read_parts(std::string_view text, const JsonParts& parts) {
  if (auto value = read_directly(text, parts)) return std::move(*value);
  return read_by_library(text);
}

Expected<Json, std::string> read_by_library(std::string_view text, TopLevelKeyObserver* observer) {
  if (starts_with_byte_order_mark(text)) {
    return unexpected(std::string("syntax error: unexpected byte-order mark"));
  }
  Json result;
  BoundedBuilder builder(result, observer);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const Json::exception& e) {
    return unexpected(text::repair_utf8(e.what()));
  }
  if (!ok) {
    return unexpected(builder.failure().empty() ? std::string("syntax error") : builder.failure());
  }
  return result;
}

}  // namespace orvo::json
