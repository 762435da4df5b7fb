#pragma once
// Ordered name/value lists as the test servers record them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::test {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// The first value under `name`, compared exactly or ignoring ASCII case.
std::optional<std::string> first_value(const NameValues& pairs, std::string_view name);
std::optional<std::string> first_value_any_case(const NameValues& pairs, std::string_view name);

// application/x-www-form-urlencoded parsing: pairs split at "&" and "=",
// "+" is a space, %XX a byte.
NameValues decode_form(std::string_view text);

}  // namespace orvo::test
