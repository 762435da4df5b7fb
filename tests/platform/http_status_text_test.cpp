#include <gtest/gtest.h>

#include "platform/http/status_text.hpp"

namespace orvo::http {
namespace {

TEST(StandardReasonPhrase, NamesRegisteredCodesAndOnlyThose) {
  struct Case {
    unsigned status;
    std::string_view phrase;
  };
  const Case cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {304, "Not Modified"},
      {418, "I'm a teapot"},
      {451, "Unavailable For Legal Reasons"},
      {511, "Network Authentication Required"},
      // Unassigned or withdrawn codes, and codes outside the table at either end.
      {0, "<unknown status code>"},
      {99, "<unknown status code>"},
      {306, "<unknown status code>"},
      {509, "<unknown status code>"},
      {512, "<unknown status code>"},
      {4294967295u, "<unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.phrase, standard_reason_phrase(c.status)) << c.status;
}

}  // namespace
}  // namespace orvo::http
