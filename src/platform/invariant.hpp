#pragma once
// A broken internal invariant ends the process with a report and status 101.

#include <string_view>

namespace orvo {

inline constexpr int INVARIANT_EXIT_STATUS = 101;

[[noreturn]] void invariant_failure(std::string_view what) noexcept;

// Ends the process when `condition` is false.
inline void ensure(bool condition, std::string_view what) noexcept {
  if (!condition) invariant_failure(what);
}

}  // namespace orvo
