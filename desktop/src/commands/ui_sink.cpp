/*
 * Carries engine events to the UI pages as JSON and starts the shell's reactions to them.
 * convert_engine_event turns a core event into a UiEvent, which holds the JSON data plus a few
 * typed fields; AppUiSink::emit_event sends it to the pages and then runs the follow-ups, which
 * read the typed fields and need not parse the JSON. Levels and envelopes take another path: they
 * go to subscribed windows alone, through emit_to_subscribers. A failed delivery or follow-up is
 * contained, so later steps and events still run.
 */
#include "quorel/desktop/commands/ui_sink.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "quorel/base/log.hpp"
#include "quorel/core/metrics/connection_quality.hpp"
#include "quorel/desktop/commands/arguments.hpp"
#include "quorel/desktop/commands/views.hpp"
#include "quorel/desktop/shell/hooks.hpp"
#include "quorel/desktop/shell/outside_toggle.hpp"
#include "quorel/desktop/shell/tray_menu.hpp"

namespace quorel::desktop {

namespace {

using base::json::OrderedJson;
using core::EngineEvent;

// Indexed by the numeric value of UiEventType, so the order here must follow the enumerators. A
// name put in the wrong place mislabels events without a compile error. When adding a type, raise
// the size along with the list: a missing entry would leave an empty name at the end.
constexpr std::array<std::string_view, 19> kTypeNames{"translationEnabledChanged",
                                                      "translationElapsed",
                                                      "settingsChanged",
                                                      "stateChanged",
                                                      "outputRouteChanged",
                                                      "error",
                                                      "devicesChanged",
                                                      "usageChanged",
                                                      "savedUsageChanged",
                                                      "spendingAlert",
                                                      "apiKeyPresenceChanged",
                                                      "apiKeysChanged",
                                                      "keyInUseChanged",
                                                      "latencyMeasured",
                                                      "connectionChanged",
                                                      "untranslatedChanged",
                                                      "modeChanged",
                                                      "tryVoiceChanged",
                                                      "recordingChanged"};

// An event without data. The typed fields keep their defaults, and ui_event_json leaves out the
// data key altogether.
UiEvent bare(UiEventType type) {
  UiEvent out;
  out.type = type;
  return out;
}

// The data parameter is a JSON value, so callers can pass a bool, a number or a name directly as
// well as a built object.
UiEvent with(UiEventType type, OrderedJson data) {
  UiEvent out = bare(type);
  out.data = std::move(data);
  return out;
}

// Starts the object for events that belong to one direction; the caller adds its own keys to the
// result.
OrderedJson directed(core::Direction d) {
  OrderedJson out = OrderedJson::object();
  out["direction"] = direction_name(d);
  return out;
}

OrderedJson peaks(const core::PeakPair& p) {
  OrderedJson out = OrderedJson::object();
  out["inputPeak"] = base::json::f32_number(p.input_peak);
  out["outputPeak"] = base::json::f32_number(p.output_peak);
  return out;
}

// One step of the sink: a failure in it is logged and goes no further, so that the other steps
// run and the bridge goes on with the next event.
template <class F>
void guarded(std::string_view step, F&& f) {
  // Two handlers are needed: a std::exception has a text to log, while anything else that is
  // thrown can only be logged by the name of the step.
  try {
    f();
  } catch (const std::exception& e) {
    base::log::warn(kUiSinkTarget, "{} failed: {}", step, e.what());
  } catch (...) {
    base::log::warn(kUiSinkTarget, "{} failed", step);
  }
}

// Writes the bytes as an array of numbers, not as text: the bytes 0 and 255 become [0,255].
OrderedJson byte_series(const std::vector<std::uint8_t>& bytes) {
  OrderedJson out = OrderedJson::array();
  for (const auto b : bytes) out.push_back(b);
  return out;
}

}  // namespace

// The type must be one of the enumerators covered by kTypeNames, as its value is used directly as
// the index.
std::string_view ui_event_type_name(UiEventType type) {
  return kTypeNames[static_cast<std::size_t>(type)];
}

// Picks the branch at compile time from the type held in the event's variant. An empty result
// means that the event is not meant for this path. A newly added engine event compiles without a
// branch here and falls into the last else, so it stays unseen by the pages until a branch is
// written for it.
std::optional<UiEvent> convert_engine_event(const EngineEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<UiEvent> {
        using E = std::decay_t<decltype(e)>;
        using T = UiEventType;
        if constexpr (std::is_same_v<E, EngineEvent::TranslationEnabledChanged>) {
          // The flag is stored twice: as the JSON data for the pages and as a typed field for the
          // start refusal follow-up.
          UiEvent out = with(T::translationEnabledChanged, e.enabled);
          out.enabled = e.enabled;
          return out;
        } else if constexpr (std::is_same_v<E, EngineEvent::TranslationElapsed>) {
          return with(T::translationElapsed, duration_ms(e.elapsed));
        } else if constexpr (std::is_same_v<E, EngineEvent::SettingsChanged>) {
          // Going through SettingsView replaces the recording folder's path with its label before
          // anything is written to JSON.
          return with(T::settingsChanged,
                      settings_view_json(SettingsView::from_settings(e.settings)));
        } else if constexpr (std::is_same_v<E, EngineEvent::StateChanged>) {
          OrderedJson data = directed(e.direction);
          data["state"] = session_state_json(e.state);
          UiEvent out = with(T::stateChanged, std::move(data));
          // Copied out of the state because follow_start_refusal needs it, and the JSON holds just
          // the state's name and block cause.
          out.blocked = e.state.is_blocked();
          return out;
        } else if constexpr (std::is_same_v<E, EngineEvent::OutputRouteChanged>) {
          OrderedJson data = directed(e.direction);
          data["output"] = core::output_route_name(e.route);
          return with(T::outputRouteChanged, std::move(data));
        } else if constexpr (std::is_same_v<E, EngineEvent::Error>) {
          OrderedJson data = OrderedJson::object();
          // An error need not belong to a direction. The key is then written as null rather than
          // left out, so readers find the same keys in both cases.
          data["direction"] =
              e.direction ? OrderedJson(direction_name(*e.direction)) : OrderedJson(nullptr);
          data["code"] = core::error_code_name(e.code);
          UiEvent out = with(T::error, std::move(data));
          out.error_code = e.code;
          return out;
        } else if constexpr (std::is_same_v<E, EngineEvent::DevicesChanged>) {
          return bare(T::devicesChanged);
        } else if constexpr (std::is_same_v<E, EngineEvent::UsageChanged>) {
          return with(T::usageChanged, usage_json(e.usage));
        } else if constexpr (std::is_same_v<E, EngineEvent::SavedUsageChanged>) {
          return with(T::savedUsageChanged, saved_usage_name(e.state));
        } else if constexpr (std::is_same_v<E, EngineEvent::SpendingAlert>) {
          OrderedJson data = OrderedJson::object();
          // The JSON gets a name, while the enum value is kept in the typed period field for the
          // spending notice.
          data["period"] = e.period == core::SpendingPeriod::Month ? "month" : "day";
          UiEvent out = with(T::spendingAlert, std::move(data));
          out.period = e.period;
          return out;
        } else if constexpr (std::is_same_v<E, EngineEvent::ApiKeyPresenceChanged>) {
          return with(T::apiKeyPresenceChanged, e.present);
        } else if constexpr (std::is_same_v<E, EngineEvent::ApiKeysChanged>) {
          // The event's fields are gathered into an ApiKeysState so that api_keys_json writes them
          // in the same shape as the apiKeys part of the snapshot.
          return with(T::apiKeysChanged,
                      api_keys_json(core::ApiKeysState{.free_present = e.free_present,
                                                       .paid_present = e.paid_present,
                                                       .active = e.active}));
        } else if constexpr (std::is_same_v<E, EngineEvent::KeyInUseChanged>) {
          return bare(T::keyInUseChanged);
        } else if constexpr (std::is_same_v<E, EngineEvent::LatencyMeasured>) {
          OrderedJson data = directed(e.direction);
          // This key is in snake case, unlike lastLatencyMs in the snapshot; pages look it up by
          // this exact spelling.
          data["latency_ms"] = duration_ms(e.latency);
          return with(T::latencyMeasured, std::move(data));
        } else if constexpr (std::is_same_v<E, EngineEvent::ConnectionChanged>) {
          OrderedJson data = directed(e.direction);
          data["connection"] = connection_json(e.connection);
          return with(T::connectionChanged, std::move(data));
        } else if constexpr (std::is_same_v<E, EngineEvent::UntranslatedChanged>) {
          OrderedJson data = directed(e.direction);
          data["untranslated"] = e.untranslated;
          return with(T::untranslatedChanged, std::move(data));
        } else if constexpr (std::is_same_v<E, EngineEvent::ModeChanged>) {
          return with(T::modeChanged, mode_name(e.mode));
        } else if constexpr (std::is_same_v<E, EngineEvent::TryVoiceChanged>) {
          return with(T::tryVoiceChanged, sentence_json(e.state));
        } else if constexpr (std::is_same_v<E, EngineEvent::RecordingChanged>) {
          return with(T::recordingChanged, recording_json(e.recording));
        } else {
          return std::nullopt;  // levels, envelopes, playback summaries
        }
      },
      event.kind);
}

// Wraps the event as type and data. An event made by bare gives {"type":"devicesChanged"};
// translation switched on gives {"type":"translationEnabledChanged","data":true}.
std::string ui_event_json(const UiEvent& event) {
  OrderedJson out = OrderedJson::object();
  out["type"] = ui_event_type_name(event.type);
  if (event.data) out["data"] = *event.data;
  return base::json::to_compact_text(out);
}

std::string levels_json(const EngineEvent::Levels& frame) {
  OrderedJson out = OrderedJson::object();
  out["outbound"] = peaks(frame.outbound);
  out["inbound"] = peaks(frame.inbound);
  return base::json::to_compact_text(out);
}

// Writes one batch of byte series for a direction. firstSeq is the number of the batch's first
// bin.
std::string envelope_json(const EngineEvent::Envelope& e) {
  OrderedJson batch = OrderedJson::object();
  batch["firstSeq"] = e.batch.first_bin;
  batch["captured"] = byte_series(e.batch.captured);
  batch["sent"] = byte_series(e.batch.sent);
  batch["played"] = byte_series(e.batch.played);
  OrderedJson gap = OrderedJson::array();
  // The gap marks become JSON booleans, so 0, 1, 0 is written as false, true, false.
  for (const auto g : e.batch.gap) gap.push_back(g != 0);
  batch["gap"] = std::move(gap);
  OrderedJson out = OrderedJson::object();
  out["direction"] = direction_name(e.direction);
  out["batch"] = std::move(batch);
  return base::json::to_compact_text(out);
}

// Binds the sink's hooks to the real shell functions. The sink itself knows just the hooks, and
// one that is left unset is skipped. The lambdas capture nothing, so the result can outlive this
// call.
SinkFollowUps shell_follow_ups() {
  SinkFollowUps f;
  f.refresh_tray_menu = [](const shell::AppHandle& app) { refresh_tray_menu(app); };
  f.show_spending_notice = [](const shell::AppHandle& app, core::SpendingPeriod period) {
    // The core enum and the shell's enum are separate types with the same names, so the value is
    // mapped by hand; whatever is not Month becomes Day.
    show_spending_notice(
        app, period == core::SpendingPeriod::Month ? SpendingPeriod::Month : SpendingPeriod::Day);
  };
  f.follow_start_refusal = [](const shell::AppHandle& app, const UiEvent& event) {
    // Carries over just the fields that matter for the event's type. Other types reach
    // follow_start_refusal as a default RefusalEvent, since the sink calls this hook for each
    // event.
    RefusalEvent look;
    switch (event.type) {
      case UiEventType::translationEnabledChanged:
        look.kind = RefusalEvent::Kind::TranslationEnabledChanged;
        look.enabled = event.enabled;
        break;
      case UiEventType::error:
        look.kind = RefusalEvent::Kind::Error;
        // Without an error code the field keeps its default instead of getting a made-up name.
        if (event.error_code) look.code = core::error_code_name(*event.error_code);
        break;
      case UiEventType::stateChanged:
        look.kind = RefusalEvent::Kind::StateChanged;
        look.blocked = event.blocked;
        break;
      default:
        break;
    }
    follow_start_refusal(app, look);
  };
  return f;
}

// The subscriber set is shared, so windows added or removed elsewhere are seen at the next frame.
// It must not be null, because each frame reads its labels.
AppUiSink::AppUiSink(shell::AppHandle app, std::shared_ptr<LevelsSubscribers> levels,
                     SinkFollowUps follow_ups)
    : app_(std::move(app)), levels_(std::move(levels)), follow_ups_(std::move(follow_ups)) {}

// Sends first and follows up afterwards. Delivery counts as failed both when emit returns an error
// and when building or sending the text throws a std::exception; either way a debug line is logged
// and the event is not sent again.
void AppUiSink::emit_event(const UiEvent& event) {
  bool delivered = false;
  try {
    delivered = app_.emit("engine:event", ui_event_json(event)).has_value();
  } catch (const std::exception&) {
    delivered = false;
  }
  if (!delivered) base::log::debug(kUiSinkTarget, "event not delivered");
  // The follow-ups run whether or not the pages got the event.
  if ((event.type == UiEventType::translationEnabledChanged ||
       event.type == UiEventType::settingsChanged) &&
      follow_ups_.refresh_tray_menu) {
    // Both event types that lead here can change what the tray shows. Each follow-up has its own
    // guard, so a failure in this one does not keep the next from running.
    guarded("tray refresh", [&] { follow_ups_.refresh_tray_menu(app_); });
  }
  if (event.type == UiEventType::spendingAlert && follow_ups_.show_spending_notice) {
    guarded("spending notice", [&] { follow_ups_.show_spending_notice(app_, event.period); });
  }
  // Not filtered by type: the hook sees each event and decides for itself what to do with it.
  if (follow_ups_.follow_start_refusal) {
    guarded("start refusal follow-up", [&] { follow_ups_.follow_start_refusal(app_, event); });
  }
}

// payload is a function so that the JSON is built on demand: with no subscribers it is never
// called, and with three it runs three times. It is called before this method returns, so callers
// may capture their frame by reference.
void AppUiSink::emit_to_subscribers(std::string_view event,
                                    const std::function<std::string()>& payload) {
  // The set is copied under its lock; nothing is emitted while it is held.
  for (const auto& label : levels_->labels()) {
    // The handler sits inside the loop, so a window that cannot be reached does not cost the
    // remaining ones their frame.
    try {
      (void)app_.emit_to(label, event, payload());
    } catch (const std::exception&) {
      // dropped: the next frame comes soon
    }
  }
}

void AppUiSink::emit_levels(const EngineEvent::Levels& frame) {
  emit_to_subscribers("engine:levels", [&] { return levels_json(frame); });
}

// Same path as the levels but under its own event name. Both share one set of subscribers, so a
// window subscribed to one gets the other too.
void AppUiSink::emit_envelope(const EngineEvent::Envelope& batch) {
  emit_to_subscribers("engine:envelope", [&] { return envelope_json(batch); });
}

}  // namespace quorel::desktop
