// Usage periods and spending caps.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

void Engine::start_usage(std::optional<UsagePeriods> stored, LocalDate today) {
  UsagePeriods periods;
  if (stored) {
    periods = std::move(*stored);
  } else {
    periods.date = today;
  }
  usage_ = UsageMeter(config_.pricing, std::move(periods));
  // A new day since the last save is saved soon after start.
  usage_.roll_to(today);
}

void Engine::take_usage_totals() {
  // The directions' running totals go to the usage periods here with the usage meter.
}

void Engine::cap_changed(SpendingPeriod period) {
  const Settings& s = settings();
  usage_.rearm(period, period == SpendingPeriod::Day ? s.daily_cap_usd_micros
                                                     : s.monthly_cap_usd_micros);
  // The spending check follows here with the status step's usage part.
}

void Engine::dismiss_usage_reset() {
  if (snapshot_.saved_usage != SavedUsage::Reset) return;
  snapshot_.saved_usage = SavedUsage::Read;
  mark_dirty();
  queue_event(EngineEvent::SavedUsageChanged{SavedUsage::Read});
}

// The monthly cap with the paid key and stop_at_cap; a cap of 0 is no cap.
bool Engine::budget_reached() const {
  return key_in_use_ == KeySlot::Paid && settings().stop_at_cap &&
         cap_reached(settings().monthly_cap_usd_micros, usage_.periods().month.cost_usd_micros);
}

}  // namespace quorel::core
