// Usage periods and spending caps: the directions' running totals counted by the usage meter,
// the spending alerts, the caps' re-arming and the dismissal of a usage reset.

#include "quorel/core/engine/engine.hpp"

namespace quorel::core {

namespace {
RunningUsage running(const UsageTotals& t) {
  return {t.input_tokens, t.output_tokens, t.sent_audio};
}
}  // namespace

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
  usage_.take_totals(now_, running(outbound_.usage) + running(inbound_.usage),
                     key_in_use_ == KeySlot::Paid);
}

void Engine::clear_session_usage() { usage_.start_session(); }

bool Engine::roll_usage_to(LocalDate today) { return usage_.roll_to(today); }

void Engine::merge_saved_usage(UsagePeriods stored) { usage_.adopt_stored(std::move(stored)); }

UsageView Engine::usage_view() const {
  const UsagePeriods& p = usage_.periods();
  return {usage_.session(), p.today, p.month, p.peak_input_per_minute};
}

void Engine::spending_check() {
  // Spending is counted, and so alerted, only for the paid key.
  if (key_in_use_ != KeySlot::Paid) return;
  const Settings& s = settings();
  const auto alerts = usage_.spending_check({s.daily_cap_usd_micros, s.monthly_cap_usd_micros});
  for (const CapAlert& a : alerts) {
    queue_event(EngineEvent::SpendingAlert{a.spent_usd_micros, a.cap_usd_micros, a.period});
  }
  // A told alert is saved at once, so a restart does not tell it again.
  if (!alerts.empty()) usage_flush_ = true;
}

bool Engine::usage_unsaved() const { return usage_.dirty(); }

void Engine::mark_usage_saved() { usage_.set_dirty(false); }

void Engine::cap_changed(SpendingPeriod period) {
  const Settings& s = settings();
  usage_.rearm(period, period == SpendingPeriod::Day ? s.daily_cap_usd_micros
                                                     : s.monthly_cap_usd_micros);
  spending_check();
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
