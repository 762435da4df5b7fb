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

void MoodleClient::store_context(std::string_view token, Json site_info, std::vector<Json> courses) {
  const std::uint64_t fingerprint = token_fingerprint(token);
  const MonotonicClock::time_point expires_at = now() + CONTEXT_CACHE_LIFETIME;
  std::lock_guard lock(context_cache_->mutex);
  context_cache_->entry = CachedContext{std::move(courses), expires_at, std::move(site_info), fingerprint};
}

std::optional<SiteContext> MoodleClient::cached_context(std::string_view token) {
  const std::uint64_t fingerprint = token_fingerprint(token);
  std::lock_guard lock(context_cache_->mutex);
  const std::optional<CachedContext>& entry = context_cache_->entry;
  if (!entry || entry->token_fingerprint != fingerprint || !(now() < entry->expires_at)) return std::nullopt;
  return SiteContext{entry->site_info_reply, entry->course_summaries};
}

}  // namespace orvo
