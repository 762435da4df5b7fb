// The attempt budget of the current LMS operation and the two counters that
// count from its start.
#include "client/moodle_client.hpp"

namespace orvo {

void MoodleClient::begin_budget(std::size_t attempts, MonotonicClock::duration duration) {
  lms_call_count_ = 0;
  retry_count_ = 0;
  budget_ = OperationBudget{attempts, now_() + duration};
}

Result<Unit> MoodleClient::take_attempt() {
  if (budget_) {
    if (!(now_() < budget_->deadline) || budget_->remaining_attempts == 0) return unexpected(CoreError::timeout());
    --budget_->remaining_attempts;
  }
  ++lms_call_count_;
  return Unit{};
}

std::size_t MoodleClient::advance_heavy_course_cursor(std::size_t step) {
  const std::size_t cursor = heavy_course_cursor_;
  heavy_course_cursor_ += step;
  return cursor;
}

}  // namespace orvo
