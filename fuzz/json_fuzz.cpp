// Arbitrary bytes through both JSON readers: the direct reader, with the
// library's parser behind it, must give what the library's parser alone gives,
// the same value (value types included) or the same failure description; and
// the library is asked only about texts it refuses. Of a text they accept,
// the in-place reading gives each array element and the last value of each
// object key as the value holds them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/invariant.hpp"
#include "platform/json/json_text.hpp"
#include "platform/json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto direct = orvo::json::read(text);
  auto library = orvo::json::read_by_library(text);
  if (direct.has_value() != library.has_value()) orvo::invariant_failure("both readers accept or refuse");
  if (library && !orvo::json::read_directly(text)) orvo::invariant_failure("the direct reader takes what the library takes");
  if (!direct) {
    if (direct.error() != library.error()) orvo::invariant_failure("both readers describe a fault alike");
    return 0;
  }
  // CBOR keeps apart unsigned and negative integers and doubles, bit for bit.
  if (orvo::Json::to_cbor(*direct) != orvo::Json::to_cbor(*library)) orvo::invariant_failure("both readers agree");

  const orvo::Json& value = *direct;
  if (value.is_array()) {
    std::size_t index = 0;
    orvo::json::for_each_element(text, [&](std::string_view element) {
      auto read = orvo::json::read(element);
      if (!read || index >= value.size() || *read != value[index]) orvo::invariant_failure("elements read in place");
      ++index;
    });
    if (index != value.size()) orvo::invariant_failure("every element is visited");
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      auto found = orvo::json::member_text(text, key);
      if (!found) orvo::invariant_failure("every member is found in place");
      auto read = orvo::json::read(*found);
      if (!read || *read != member) orvo::invariant_failure("members read in place");
    }
  }
  return 0;
}
