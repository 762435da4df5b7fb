#include "platform/json/reader.hpp"

namespace orvo::json {

bool within_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Expected<Json, std::string> read(std::string_view text) { return read(text, nullptr); }

Expected<Json, std::string> read(std::string_view text, const Json::parser_callback_t& callback) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return unexpected(std::string("syntax error: unexpected byte-order mark"));
  }
  if (!within_depth(text)) {
    return unexpected("nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.x.y] " tag; keep its description.
    std::string_view what = e.what();
    if (auto tag_end = what.find("] "); !what.empty() && what.front() == '[' && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    return unexpected(std::string(what));
  }
}

}  // namespace orvo::json
