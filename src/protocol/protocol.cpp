/*
 * Parses one protocol line into a Request and writes a Response as compact JSON. read_request has
 * the JSON reader report each top-level key, so a repeated version, id, method or params fails the
 * parse. It then checks the four fields in that order, and the first problem is the one reported.
 * write_response appends the fields directly and rolls the buffer back if the result cannot be
 * written.
 */
#include "protocol/protocol.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace orvo {
namespace {

// Count sizes the seen array. The order must match FIELD_NAMES, because field_of casts an index
// into Field.
enum class Field : std::size_t { Version, Id, Method, Params, Count };

constexpr std::array<std::string_view, 4> FIELD_NAMES = {"version", "id", "method", "params"};

std::optional<Field> field_of(std::string_view key) {
  for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i)
    if (FIELD_NAMES[i] == key) return static_cast<Field>(i);
  return std::nullopt;
}

}  // namespace

// Indexes METHOD_NAMES by the enum's value, so the enum and the array must keep the same order.
std::string_view method_name(Method method) { return METHOD_NAMES[static_cast<std::size_t>(method)]; }

std::optional<Method> method_from_name(std::string_view name) {
  for (std::size_t i = 0; i < METHOD_NAMES.size(); ++i)
    if (METHOD_NAMES[i] == name) return static_cast<Method>(i);
  return std::nullopt;
}

Expected<Request, std::string> read_request(std::string_view line) {
  // The value tree keeps only the last of repeated keys, so repeats of the
  // four fields are caught while reading.
  std::array<bool, static_cast<std::size_t>(Field::Count)> seen{};
  json::TopLevelKeyObserver observer;
  // Keys other than the four fields are not tracked, so repeats of unknown keys pass through.
  observer.on_key = [&](const std::string& key) {
    if (auto field = field_of(key)) {
      bool& was_seen = seen[static_cast<std::size_t>(*field)];
      if (was_seen) {
        observer.failure = "duplicate field `" + key + "`";
        return false;
      }
      was_seen = true;
    }
    return true;
  };
  auto parsed = json::read(line, &observer);
  if (!parsed) return unexpected(std::move(parsed).error());
  Json value = std::move(parsed).value();
  if (!value.is_object()) return unexpected(std::string("expected a request object"));

  Request request;
  if (auto it = value.find("version"); it != value.end()) {
    // Floating-point numbers fail the type check even when whole, so 4.0 gets the type error. A
    // value that json_i64 cannot read, or 300, gets the value error.
    if (!it->is_number_unsigned() && !it->is_number_integer()) {
      return unexpected(std::string("invalid type for `version`: expected an integer from 0 to 255"));
    }
    auto v = json_i64(*it);
    if (!v || *v < 0 || *v > 255) {
      return unexpected(std::string("invalid value for `version`: expected an integer from 0 to 255"));
    }
    // The 0 to 255 check makes this cast lossless. Whether the version equals PROTOCOL_VERSION is
    // checked by the handler.
    request.version = static_cast<std::uint8_t>(*v);
  } else {
    return unexpected(std::string("missing field `version`"));
  }
  if (auto it = value.find("id"); it != value.end()) {
    if (!it->is_string()) return unexpected(std::string("invalid type for `id`: expected a string"));
    request.id = it->get<std::string>();
  } else {
    return unexpected(std::string("missing field `id`"));
  }
  if (auto it = value.find("method"); it != value.end()) {
    if (!it->is_string()) return unexpected(std::string("invalid type for `method`: expected a string"));
    auto method = method_from_name(it->get_ref<const std::string&>());
    if (!method) return unexpected(std::string("unknown variant for `method`"));
    request.method = *method;
  } else {
    return unexpected(std::string("missing field `method`"));
  }
  // Any other keys in the object are ignored.
  if (auto it = value.find("params"); it != value.end()) request.params = std::move(*it);
  return request;
}

bool write_response(const Response& response, std::string& out) {
  const std::size_t start = out.size();
  out.append("{\"version\":");
  // std::to_string promotes the uint8_t, so version 4 is written as the digit 4 and not as a
  // character.
  out.append(std::to_string(response.version));
  out.append(",\"id\":");
  json::write_string(response.id, out);
  // When both result and error are set, both are written, result first. For example, id "a" with
  // result {} gives {"version":4,"id":"a","result":{}}.
  if (response.result) {
    out.append(",\"result\":");
    // A true return from json::write is treated as failure, and the text already appended is cut
    // back to start.
    if (json::write(*response.result, out)) {
      out.resize(start);
      return false;
    }
  }
  if (response.error) {
    out.append(",\"error\":{\"code\":");
    json::write_string(response.error->code, out);
    out.append(",\"message\":");
    json::write_string(response.error->message, out);
    out.push_back('}');
  }
  out.push_back('}');
  return true;
}

}  // namespace orvo
