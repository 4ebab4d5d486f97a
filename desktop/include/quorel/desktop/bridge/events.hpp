#pragma once
// The event bridge: the one receiver of the engine's events, on its own thread "quorel-bridge".
// Each event is journalled and handed to the windows through the sink; level frames go only to
// subscribed windows and at most one per 30 ms; envelopes only to subscribed windows.

#include <expected>
#include <functional>
#include <memory>

#include "quorel/base/channel.hpp"
#include "quorel/base/clock.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/core/engine/events.hpp"
#include "quorel/desktop/commands/ui_sink.hpp"
#include "quorel/desktop/shell/state.hpp"

namespace quorel::desktop {

inline constexpr std::string_view kBridgeTarget = "quorel_desktop::bridge::events";
inline constexpr base::Duration kLevelsGap = base::Duration::from_millis(30);

// The thread body: returns once the channel is closed and every queued event was handled.
void bridge_events_loop(base::Receiver<core::EngineEvent> events, std::shared_ptr<UiSink> sink,
                        std::shared_ptr<LevelsSubscribers> levels,
                        std::shared_ptr<const base::Clock> clock);

// `bridge_events_loop` with its four, as a copyable thread body.
std::function<void()> bridge_body(base::Receiver<core::EngineEvent> events,
                                  std::shared_ptr<UiSink> sink,
                                  std::shared_ptr<LevelsSubscribers> levels,
                                  std::shared_ptr<const base::Clock> clock);

// Starts "quorel-bridge" with the thread facility's default stack.
std::expected<base::JoinHandle, base::SpawnError> spawn_bridge_thread(
    base::Receiver<core::EngineEvent> events, std::shared_ptr<UiSink> sink,
    std::shared_ptr<LevelsSubscribers> levels,
    std::shared_ptr<const base::Clock> clock = base::system_clock());

}  // namespace quorel::desktop
