#pragma once
// Lenient reading of Moodle records: a record that is not an object holds no
// keys; a held key is copied whatever its JSON type.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/json.hpp"

namespace orvo::fields {

// The value of `key` when the record is an object that holds it; else null.
inline const Json* find(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// The same in a record that may be changed through the result.
inline Json* find(Json& record, std::string_view key) {
  return const_cast<Json*>(find(std::as_const(record), key));
}

// The held value when it is a list; else null.
inline const Json* array_field(const Json& record, std::string_view key) {
  const Json* value = find(record, key);
  return value && value->is_array() ? value : nullptr;
}

inline Json* array_field(Json& record, std::string_view key) {
  return const_cast<Json*>(array_field(std::as_const(record), key));
}

// The held list, or an empty list when the key is missing or holds another type.
inline const Json& list_or_empty(const Json& record, std::string_view key) {
  static const Json empty = Json::array();
  const Json* list = array_field(record, key);
  return list ? *list : empty;
}

// The value of the first of `keys` that the record holds, whatever it is.
inline const Json* first_held(const Json& record, std::span<const std::string_view> keys) {
  for (std::string_view key : keys)
    if (const Json* value = find(record, key)) return value;
  return nullptr;
}
inline const Json* first_held(const Json& record, std::initializer_list<std::string_view> keys) {
  return first_held(record, std::span<const std::string_view>(keys.begin(), keys.size()));
}

// A copy of the held value, or `fallback` when the record lacks the key.
inline Json copy_or(const Json& record, std::string_view key, Json fallback = nullptr) {
  const Json* value = find(record, key);
  return value ? *value : fallback;
}

// The text of a held string value; null for a missing key or another type.
inline const std::string* string_value(const Json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

inline const std::string* string_field(const Json& record, std::string_view key) {
  return string_value(find(record, key));
}

// The text of a held string value, or `fallback` for a missing key or another type.
inline std::string string_or(const Json& record, std::string_view key, std::string_view fallback) {
  const std::string* text = string_field(record, key);
  return text ? *text : std::string(fallback);
}

// The integer value of `record[key]`: a JSON integer in the signed 64-bit
// range; none for a missing key, a record that is not an object, or any
// other value.
inline std::optional<std::int64_t> integer_field(const Json& record, std::string_view key) {
  const Json* value = find(record, key);
  return value ? json_i64(*value) : std::nullopt;
}

// Whether `record[key]` is the JSON value true.
inline bool is_true_field(const Json& record, std::string_view key) {
  const Json* value = find(record, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The 64-bit integer of the value, or 0 when there is none.
inline std::int64_t int_or_zero(const Json* value) {
  if (!value) return 0;
  return json_i64(*value).value_or(0);
}

}  // namespace orvo::fields
