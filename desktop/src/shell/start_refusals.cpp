/*
 * Links a start request to the refusal that may follow it. Recording a start opens a time window;
 * take_refusal_reason checks each event against it and closes it at the first match. A code can
 * then be stored for a window that opens later.
 */
#include "quorel/desktop/shell/start_refusals.hpp"

#include <utility>

namespace quorel::desktop {

void record_start_refusal(StartRefusals& refusals, base::Instant now) {
  refusals.refusal.with([&](StartRefusal& r) { r.deadline = now + kRefusalWatch; });
}

RefusalReaction take_refusal_reason(StartRefusals& refusals, const RefusalEvent& event,
                                    base::Instant now) {
  using Kind = RefusalEvent::Kind;
  return refusals.refusal.with([&](StartRefusal& r) -> RefusalReaction {
    // Either change drops a stored code, but only a switch to off ends the watch.
    if (event.kind == Kind::TranslationEnabledChanged) {
      r.code.reset();
      if (!event.enabled) r.deadline.reset();
      return {};
    }
    // An event exactly at the deadline still counts.
    if (!r.deadline || now > *r.deadline) return {};
    if (event.kind == Kind::Error) {
      for (std::string_view code : {kBudgetReached, kRecordingPending}) {
        if (event.code == code) {
          r.deadline.reset();
          // Returns the constant's view, not the event's, so it stays valid after the event is
          // gone.
          return {RefusalReaction::Kind::Refused, code};
        }
      }
    }
    if (event.kind == Kind::StateChanged && event.blocked) {
      r.deadline.reset();
      return {RefusalReaction::Kind::Refused, std::nullopt};
    }
    return {};
  });
}

void store_refusal_code(StartRefusals& refusals, std::string_view static_code) {
  refusals.refusal.with([&](StartRefusal& r) { r.code = static_code; });
}

std::optional<std::string_view> take_refusal_code(StartRefusals& refusals) {
  // Reading empties the slot, so a code is handed out once.
  return refusals.refusal.with([](StartRefusal& r) { return std::exchange(r.code, std::nullopt); });
}

}  // namespace quorel::desktop
