// The attempt budget of the current LMS operation and the two counters that
// count from its start.
#include "client/moodle_client.hpp"

namespace orvo {

void MoodleClient::begin_budget(std::size_t attempts, MonotonicClock::duration duration) {
  lms_call_count_->store(0);
  retry_count_->store(0);
  const MonotonicClock::time_point deadline = now() + duration;
  std::lock_guard lock(attempt_budget_->mutex);
  attempt_budget_->budget = OperationBudget{attempts, deadline};
}

Result<Unit> MoodleClient::take_attempt() {
  std::lock_guard lock(attempt_budget_->mutex);
  std::optional<OperationBudget>& budget = attempt_budget_->budget;
  if (budget) {
    if (!(now() < budget->deadline) || budget->remaining_attempts == 0) {
      return unexpected(CoreError::timeout());
    }
    --budget->remaining_attempts;
  }
  lms_call_count_->fetch_add(1);
  return Unit{};
}

}  // namespace orvo
