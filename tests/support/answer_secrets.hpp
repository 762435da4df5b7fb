#pragma once
// The check that run_process makes of every orvo-core run: no answer carries
// a secret (the `token` or `password` parameter of at least
// MIN_MASKED_SECRET_BYTES bytes) of the request it answers, raw or
// form-encoded, in any string of the response.

#include <string>

namespace orvo::test {

// Pairs the n-th input line with the n-th output line and records a test
// failure for each answer that shows its request's secret. Lines that are not
// request objects carry no secrets.
void expect_answers_keep_their_secrets(const std::string& input, const std::string& output);

}  // namespace orvo::test
