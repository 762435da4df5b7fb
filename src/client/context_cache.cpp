// The one-entry cache of a token's site context, recognised by a fingerprint
// of the token (the token itself is never kept).
#include "client/moodle_client.hpp"
#include "platform/siphash.hpp"

namespace orvo {

std::uint64_t token_fingerprint(std::string_view token) {
  std::string bytes;
  bytes.reserve(token.size() + 1);
  bytes.append(token);
  bytes.push_back('\xff');
  return siphash13(SipHashKey{}, bytes);
}

void MoodleClient::store_context(std::string_view token, std::shared_ptr<const Json> site_info,
                                 SharedCourseList courses) {
  context_ = CachedContext{std::move(courses), now_() + CONTEXT_CACHE_LIFETIME, std::move(site_info),
                           token_fingerprint(token)};
}

std::optional<SiteContext> MoodleClient::cached_context(std::string_view token) {
  if (!context_ || context_->token_fingerprint != token_fingerprint(token) || !(now_() < context_->expires_at)) {
    return std::nullopt;
  }
  return SiteContext{context_->site_info_reply, context_->course_summaries};
}

}  // namespace orvo
