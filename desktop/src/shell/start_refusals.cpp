#include "quorel/desktop/shell/start_refusals.hpp"

#include <utility>

namespace quorel::desktop {

void StartRefusals::record_start_refusal(base::Instant now) {
  std::lock_guard lock(mutex_);
  deadline_ = now + kRefusalWatch;
}

RefusalReaction StartRefusals::take_refusal_reason(const RefusalEvent& event, base::Instant now) {
  using Kind = RefusalEvent::Kind;
  std::lock_guard lock(mutex_);
  if (event.kind == Kind::TranslationEnabledChanged) {
    code_.reset();
    if (!event.enabled) deadline_.reset();
    return {};
  }
  // An event exactly at the deadline still counts.
  if (!deadline_ || now > *deadline_) return {};
  if (event.kind == Kind::Error) {
    for (std::string_view code : {kBudgetReached, kRecordingPending}) {
      if (event.code == code) {
        deadline_.reset();
        return {RefusalReaction::Kind::Refused, code};
      }
    }
  }
  if (event.kind == Kind::StateChanged && event.blocked) {
    deadline_.reset();
    return {RefusalReaction::Kind::Refused, std::nullopt};
  }
  return {};
}

void StartRefusals::store_code(std::string_view static_code) {
  std::lock_guard lock(mutex_);
  code_ = static_code;
}

std::optional<std::string_view> StartRefusals::take_code() {
  std::lock_guard lock(mutex_);
  return std::exchange(code_, std::nullopt);
}

std::optional<base::Instant> StartRefusals::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

}  // namespace quorel::desktop
