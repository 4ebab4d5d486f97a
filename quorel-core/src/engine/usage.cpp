// Usage periods and spending caps, as far as the engine core needs them.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::start_usage(std::optional<UsagePeriods> stored, LocalDate today) {
  if (stored) {
    usage_periods_ = std::move(*stored);
  } else {
    usage_periods_ = UsagePeriods{};
    usage_periods_.date = today;
  }
  // The usage meter rolls the periods to `today` here once it exists.
}

void Engine::take_usage_totals() {
  // The directions' running totals go to the usage periods here with the usage meter.
}

// The status step drives these; the usage meter fills them in.

void Engine::clear_session_usage() {
  // The session totals start again with a new translation run here with the usage meter.
}

bool Engine::roll_usage_to(LocalDate) {
  // Moves the periods to a new local date (emptying the minute window and marking the record
  // unsaved when anything changed) here with the usage meter.
  return false;
}

void Engine::merge_saved_usage(UsagePeriods) {
  // The usage counted so far is merged into the record read late, which becomes the usage record,
  // marked unsaved; comes with the usage meter.
}

UsageView Engine::usage_view() const {
  // The session, today and month totals with the peak minute; comes with the usage meter.
  return snapshot_.usage;
}

void Engine::spending_check() {
  // The daily and monthly alerts run here with the usage meter.
}

bool Engine::usage_unsaved() const {
  // The meter's mark that the periods changed since the last successful save.
  return false;
}

void Engine::mark_usage_saved() {}

void Engine::cap_changed(SpendingPeriod) {
  // The period's alert is re-armed and the spending check runs here with the usage meter.
}

void Engine::dismiss_usage_reset() {
  if (snapshot_.saved_usage != SavedUsage::Reset) return;
  snapshot_.saved_usage = SavedUsage::Read;
  mark_dirty();
  queue_event(EngineEvent::SavedUsageChanged{SavedUsage::Read});
}

// The monthly cap with the paid key and stop_at_cap; a cap of 0 is no cap.
bool Engine::budget_reached() const {
  const auto& cap = settings().monthly_cap_usd_micros;
  return key_in_use_ == KeySlot::Paid && settings().stop_at_cap && cap && *cap > 0 &&
         usage_periods_.month.cost_usd_micros >= *cap;
}

}  // namespace quorel::core
