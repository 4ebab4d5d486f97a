#pragma once
// What the pages get of the engine's events: "engine:event" with a `UiEvent`, "engine:levels" and
// "engine:envelope" for the windows that asked for them. The bridge thread alone emits, through
// the `UiSink`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/base/json.hpp"
#include "quorel/core/engine/events.hpp"
#include "quorel/desktop/shell/state.hpp"
#include "quorel/shell/app.hpp"

namespace quorel::desktop {

enum class UiEventType : std::uint8_t {
  translationEnabledChanged,
  translationElapsed,
  settingsChanged,
  stateChanged,
  outputRouteChanged,
  error,
  devicesChanged,
  usageChanged,
  savedUsageChanged,
  spendingAlert,
  apiKeyPresenceChanged,
  apiKeysChanged,
  keyInUseChanged,
  latencyMeasured,
  connectionChanged,
  untranslatedChanged,
  modeChanged,
  tryVoiceChanged,
  recordingChanged,
};

std::string_view ui_event_type_name(UiEventType type);

// One event for the pages: its type, its "data" (none for the two types without values) written
// by the snapshot's own writers, and the few values the follow-ups read.
struct UiEvent {
  UiEventType type = UiEventType::devicesChanged;
  std::optional<base::json::OrderedJson> data;
  bool enabled = false;                       // translationEnabledChanged
  core::SpendingPeriod period{};              // spendingAlert
  std::optional<core::ErrorCode> error_code;  // error
  bool blocked = false;                       // stateChanged: the state carries a block cause
};

// None for levels, envelopes and playback summaries.
std::optional<UiEvent> convert_engine_event(const core::EngineEvent& event);

// The compact payloads.
std::string ui_event_json(const UiEvent& event);
std::string levels_json(const core::EngineEvent::Levels& frame);
std::string envelope_json(const core::EngineEvent::Envelope& batch);

class UiSink {
 public:
  virtual ~UiSink() = default;
  virtual void emit_event(const UiEvent& event) = 0;
  virtual void emit_levels(const core::EngineEvent::Levels& frame) = 0;
  virtual void emit_envelope(const core::EngineEvent::Envelope& batch) = 0;
};

// What follows an emitted event, on the bridge thread. Each of them only posts to the loop.
struct SinkFollowUps {
  std::function<void(const shell::AppHandle&)> refresh_tray_menu;
  std::function<void(const shell::AppHandle&, core::SpendingPeriod)> show_spending_notice;
  std::function<void(const shell::AppHandle&, const UiEvent&)> follow_start_refusal;
};

// The shell's own: the tray menu, the spending notification and the start-refusal watch.
SinkFollowUps shell_follow_ups();

inline constexpr std::string_view kUiSinkTarget = "quorel_desktop::ui_sink";

class AppUiSink final : public UiSink {
 public:
  AppUiSink(shell::AppHandle app, std::shared_ptr<LevelsSubscribers> levels,
            SinkFollowUps follow_ups = {});
  void emit_event(const UiEvent& event) override;
  void emit_levels(const core::EngineEvent::Levels& frame) override;
  void emit_envelope(const core::EngineEvent::Envelope& batch) override;

 private:
  void emit_to_subscribers(std::string_view event, const std::function<std::string()>& payload);

  shell::AppHandle app_;
  std::shared_ptr<LevelsSubscribers> levels_;
  SinkFollowUps follow_ups_;
};

}  // namespace quorel::desktop
