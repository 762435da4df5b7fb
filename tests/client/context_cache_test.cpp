/*
 * Pins token_fingerprint to fixed results and tests MoodleClient's context cache. store_context
 * keeps site info and a course list for one token, and cached_context returns them only for that
 * exact token, within 900 seconds of the store, as measured on a clock the fixture controls. The
 * cache holds a single entry, so any store replaces what was there.
 */
#include <gtest/gtest.h>

#include "fake_lms.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Each case pairs a token with its expected fingerprint, so any change to how fingerprints are
// computed fails here.
TEST(TokenFingerprint, IsSipHash13WithAZeroKeyOverTheTokenAndAClosingByte) {
  struct Case {
    std::string token;
    std::uint64_t fingerprint;
  };
  const Case cases[] = {
      {"", 0x30406ea523c53defULL},
      {"abc", 0xef09e0f4895a251dULL},
      {"0123456789abcdef0123456789abcdef", 0xb7fc4b7cafcbcea0ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fingerprint, token_fingerprint(c.token)) << c.token;
}

class ContextCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock lambda reads the fixture's now, so tests move time by changing that field.
    client = test::client_with(std::make_shared<test::FakeHttpClient>(), [this] { return now; });
  }
  // Puts the marker in both the site info and the course list, so a hit can be traced back to the
  // store that made it.
  void store(std::string_view token, int marker) {
    client->store_context(token, std::make_shared<const Json>(Json{{"marker", marker}}),
                          std::make_shared<const CourseList>(std::vector<Json>{Json{{"id", marker}}}));
  }
  // Gives nullopt on a miss, else the marker read back from the cached site info.
  std::optional<int> marker_for(std::string_view token) {
    auto hit = client->cached_context(token);
    if (!hit) return std::nullopt;
    return hit->site_info->at("marker").get<int>();
  }

  MonotonicClock::time_point now = MonotonicClock::time_point() + 1000h;
  std::unique_ptr<MoodleClient> client;
};

// The entry lives from its store to 900 s after it: 899.999 s is a hit and 900 s is a miss.
TEST_F(ContextCache, AnswersItsTokenUntil900SecondsAfterTheStore) {
  EXPECT_EQ(std::nullopt, marker_for("A"));
  store("A", 1);
  auto hit = client->cached_context("A");
  ASSERT_TRUE(hit);
  EXPECT_EQ((Json{{"marker", 1}}), *hit->site_info);
  EXPECT_EQ((std::vector<Json>{Json{{"id", 1}}}), hit->courses->summaries());

  now += 899s;
  EXPECT_EQ(1, marker_for("A"));  // a hit does not extend the entry
  now += 999ms;
  EXPECT_EQ(1, marker_for("A"));
  now += 1ms;  // exactly 900 s
  EXPECT_EQ(std::nullopt, marker_for("A"));
}

// A single entry is held: storing B evicts A although A had not expired, and B's 900 s count from
// its own store.
TEST_F(ContextCache, AnotherTokensStoreReplacesTheEntry) {
  store("A", 1);
  now += 100s;
  store("B", 2);
  EXPECT_EQ(std::nullopt, marker_for("A"));
  EXPECT_EQ(2, marker_for("B"));
  now += 899s;
  EXPECT_EQ(2, marker_for("B"));
  now += 1s;
  EXPECT_EQ(std::nullopt, marker_for("B"));
  // An expired entry is replaced by the next store, even for the same token.
  store("B", 3);
  EXPECT_EQ(3, marker_for("B"));
}

// Tokens are compared byte for byte, with no trimming and no case folding.
TEST_F(ContextCache, TokensDifferingOnlyInSpacesOrCaseAreDifferentTokens) {
  store("abc", 1);
  EXPECT_EQ(std::nullopt, marker_for("ABC"));
  EXPECT_EQ(std::nullopt, marker_for(" abc"));
  EXPECT_EQ(1, marker_for("abc"));
}

}  // namespace
}  // namespace orvo
