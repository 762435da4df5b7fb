/*
 * For each request line and the answer line at the same position, this collects the request's
 * token and password parameters in raw and form-encoded form. It then searches every string of the
 * parsed answer, keys included, and adds a gtest failure naming the first secret it finds. A
 * request line that is too long, is not a JSON object or has no long enough secret is skipped. An
 * answer that does not parse is searched as one raw string.
 */
#include "answer_secrets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/url/url.hpp"
#include "process_runner.hpp"
#include "protocol/protocol.hpp"
#include "protocol/secrets.hpp"

namespace orvo::test {
namespace {

// The secrets a request line sends, each with its form-encoded spelling.
std::vector<std::string> secret_spellings(const std::string& line) {
  std::vector<std::string> spellings;
  // Lines over the message limit are not parsed and give no spellings.
  if (line.size() > MAX_MESSAGE_BYTES) return spellings;
  auto request = json::read(line);
  if (!request || !request->is_object()) return spellings;
  auto params = request->find("params");
  if (params == request->end() || !params->is_object()) return spellings;
  for (const char* key : {"token", "password"}) {
    auto value = params->find(key);
    if (value == params->end() || !value->is_string()) continue;
    const std::string& secret = value->get_ref<const std::string&>();
    // Values shorter than MIN_MASKED_SECRET_BYTES are not checked as secrets.
    if (secret.size() < MIN_MASKED_SECRET_BYTES) continue;
    spellings.push_back(secret);
    // Encoding a pair with an empty name gives "=" followed by the encoded value, and substr(1)
    // drops that "=".
    spellings.push_back(url::form_urlencode({{"", secret}}).substr(1));
  }
  return spellings;
}

// Every string of a JSON value, keys included.
void collect_strings(const Json& value, std::vector<std::string>& strings) {
  // Object keys are collected as well, so a secret that appears as a key is still caught at any
  // depth.
  if (value.is_string()) strings.push_back(value.get<std::string>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      strings.push_back(key);
      collect_strings(member, strings);
    }
  } else if (value.is_array()) {
    for (const Json& element : value) collect_strings(element, strings);
  }
}

// The first spelling that one of the strings contains.
std::optional<std::string> first_shown(const std::vector<std::string>& strings,
                                       const std::vector<std::string>& spellings) {
  for (const std::string& text : strings) {
    for (const std::string& spelling : spellings) {
      // The first match found in collection order is returned, so each answer reports at most one
      // secret.
      if (text.find(spelling) != std::string::npos) return spelling;
    }
  }
  return std::nullopt;
}

}  // namespace

void expect_answers_keep_their_secrets(const std::string& input, const std::string& output) {
  const std::vector<std::string> requests = split_lines(input);
  const std::vector<std::string> answers = split_lines(output);
  // Lines are paired by index, and any surplus lines on the longer side are never checked.
  for (std::size_t i = 0; i < answers.size() && i < requests.size(); ++i) {
    const std::vector<std::string> spellings = secret_spellings(requests[i]);
    if (spellings.empty()) continue;
    std::vector<std::string> strings;
    if (auto answer = json::read(answers[i])) {
      collect_strings(*answer, strings);
    } else {
      strings.push_back(answers[i]);  // a line cut short by the test
    }
    if (auto shown = first_shown(strings, spellings)) {
      // The answer number is one-based, and the quoted answer is cut to its first 300 characters.
      ADD_FAILURE() << "answer " << i + 1 << " shows the secret \"" << *shown
                    << "\" of its request: " << answers[i].substr(0, 300);
    }
  }
}

}  // namespace orvo::test
