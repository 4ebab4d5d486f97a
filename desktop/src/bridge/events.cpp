/*
 * Carries engine events from their channel to the user interface, one at a time on one thread.
 * Level frames and envelopes are dropped while nobody subscribes and never reach the journal;
 * other events are journalled, then converted and sent on. The loop has no stop flag: it ends when
 * the channel yields nothing more.
 */
#include "quorel/desktop/bridge/events.hpp"

#include <optional>
#include <utility>

#include "quorel/base/log.hpp"
#include "quorel/desktop/bridge/journal.hpp"

namespace quorel::desktop {

void bridge_events_loop(base::Receiver<core::EngineEvent> events, std::shared_ptr<UiSink> sink,
                        std::shared_ptr<LevelsSubscribers> levels,
                        std::shared_ptr<const base::Clock> clock) {
  // Empty until the first frame goes out, so that one never waits. It holds the time of the last
  // frame sent, not received, so dropped frames do not push the next one back.
  std::optional<base::Instant> last_levels_at;
  while (true) {
    auto next = events.recv();
    if (!next) break;
    const core::EngineEvent& event = *next;
    if (const auto* frame = event.get_if<core::EngineEvent::Levels>()) {
      if (levels->count() == 0) continue;
      const base::Instant now = clock->elapsed();
      // A last emission later than now gives no gap and drops the frame.
      if (last_levels_at && (*last_levels_at > now || now - *last_levels_at < kLevelsGap)) {
        continue;
      }
      sink->emit_levels(*frame);
      last_levels_at = now;
      continue;
    }
    if (const auto* batch = event.get_if<core::EngineEvent::Envelope>()) {
      // Unlike level frames, envelopes have no minimum gap: each batch goes out while there is a
      // subscriber.
      if (levels->count() != 0) sink->emit_envelope(*batch);
      continue;
    }
    // Comes before the conversion, so an event without a form for the interface can still leave
    // its log line.
    journal_engine_event(event);
    if (auto ui = convert_engine_event(event)) sink->emit_event(*ui);
  }
  base::log::info(kBridgeTarget, "engine events closed, bridge stopped");
}

std::function<void()> bridge_body(base::Receiver<core::EngineEvent> events,
                                  std::shared_ptr<UiSink> sink,
                                  std::shared_ptr<LevelsSubscribers> levels,
                                  std::shared_ptr<const base::Clock> clock) {
  // std::function must be copyable; the receiver is moved into the one run.
  auto held = std::make_shared<base::Receiver<core::EngineEvent>>(std::move(events));
  return [held, sink = std::move(sink), levels = std::move(levels),
          clock = std::move(clock)]() mutable {
    bridge_events_loop(std::move(*held), std::move(sink), std::move(levels), std::move(clock));
  };
}

std::expected<base::JoinHandle, base::SpawnError> spawn_bridge_thread(
    base::Receiver<core::EngineEvent> events, std::shared_ptr<UiSink> sink,
    std::shared_ptr<LevelsSubscribers> levels, std::shared_ptr<const base::Clock> clock) {
  return base::spawn(
      "quorel-bridge", 0,
      bridge_body(std::move(events), std::move(sink), std::move(levels), std::move(clock)));
}

}  // namespace quorel::desktop
