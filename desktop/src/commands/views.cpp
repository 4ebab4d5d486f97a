/*
 * Builds the JSON that the UI reads from the core's state: the full snapshot and the parts that
 * single events carry. build_ui_snapshot puts the whole together from the smaller writers, and the
 * event sink uses several of the same writers, so a part has one shape in both places. Enum values
 * become names through tables indexed by position, and absent values become null or, in a few
 * objects, a missing key. Settings go through SettingsView first, which swaps the recording
 * folder's path for a short label.
 */
#include "quorel/desktop/commands/views.hpp"

#include <array>
#include <utility>
#include <vector>

#include "quorel/base/text.hpp"
#include "quorel/core/metrics/connection_quality.hpp"

namespace quorel::desktop {

namespace {

using base::json::OrderedJson;

// The name at the value's position; values beyond the table take the last name.
template <class E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
  // With three names, the values 0 to 2 pick their own entry, and 3 or more give the third. The
  // table must not be empty, as the fallback reads N - 1.
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : names[N - 1];
}

// write runs just when there is a value, so it can use it without a test. Its result is wrapped in
// a JSON value so that both branches have the same type.
template <class T, class F>
OrderedJson or_null(const std::optional<T>& value, F&& write) {
  return value ? OrderedJson(write(*value)) : OrderedJson(nullptr);
}

OrderedJson text_or_null(const std::optional<std::string>& s) {
  return s ? OrderedJson(*s) : OrderedJson(nullptr);
}

// An empty list is written as [], never as null.
OrderedJson text_list(const std::vector<std::string>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Splits at both kinds of slash. Runs of separators count as one and a "." part is dropped, but
// ".." is kept so that label_of can see it. For a/./b// the parts are a and b. The parts are views
// into path and must not outlive it.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    // No characters between i and end means that the path ended in separators, which adds no part.
    if (end > i) {
      std::string_view part = path.substr(i, end - i);
      if (part != ".") parts.push_back(part);
    }
    // Continuing from the end of the part is what moves the loop forward, also when the part was
    // skipped.
    i = end;
  }
  return parts;
}

// Looks at the first two characters alone, so C: matches with or without a separator after it.
bool is_drive(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::string label_of(std::string_view path) {
  // The prefix (drive, share, verbatim or device form) is no name of its own.
  std::string_view rest = path;
  // Set for network paths alone, and used when nothing usable follows the share.
  std::optional<std::string_view> share;
  // Cuts up to n components off the front and returns them with the remaining text, which still
  // starts at its separator. With n = 2, \nas\audio\week gives nas and audio, and leaves \week.
  // Fewer than n come back if the text runs out, so callers check the size.
  auto take_components = [](std::string_view s, std::size_t n) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (out.size() < n && i < s.size()) {
      while (i < s.size() && is_separator(s[i])) ++i;
      std::size_t end = i;
      while (end < s.size() && !is_separator(s[end])) ++end;
      if (end > i) out.push_back(s.substr(i, end - i));
      i = end;
    }
    return std::pair{out, s.substr(i)};
  };
  const bool two_separators = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  // This form also begins with two separators, so it has to be tested before the plain share form;
  // otherwise the ? or . would be taken for a server name.
  if (two_separators && path.size() >= 4 && (path[2] == '?' || path[2] == '.') &&
      is_separator(path[3])) {
    // Skips the four prefix characters and takes the next component, which is UNC, a drive or a
    // device name.
    auto [first, after] = take_components(path.substr(4), 1);
    if (path[2] == '?' && !first.empty() && first[0] == "UNC") {
      // After UNC come server and share, as in \\?\UNC\nas\audio\week, so two more components
      // belong to the prefix.
      auto [server_share, tail] = take_components(after, 2);
      if (server_share.size() == 2) share = server_share[1];
      rest = tail;
    } else {
      rest = after;  // \\?\C:\..., \\.\device\...
    }
  } else if (two_separators) {
    auto [server_share, tail] = take_components(path.substr(2), 2);
    // A server without a share leaves share unset, and the label then falls back to the whole
    // path.
    if (server_share.size() == 2) share = server_share[1];
    rest = tail;
  } else if (is_drive(path)) {
    // Removes the letter and colon, so that a bare drive does not count as a component.
    rest = path.substr(2);
  }
  const auto parts = split_components(rest);
  // A final ".." names no folder, so it is not used as a label; the share or the full path is used
  // instead.
  if (!parts.empty() && parts.back() != "..") return std::string(parts.back());
  if (share && !share->empty()) return std::string(*share);
  return std::string(path);
}

// The tables from here on are indexed by enum value through name_of, so their order must follow
// the enumerators. A value past the end takes the last name, which hides a forgotten entry. The
// name device appears twice here because the default device and a chosen one share it; deviceId
// tells them apart.
constexpr std::array<std::string_view, 4> kVoiceOutputKinds{"cable", "memory", "device", "device"};
constexpr std::array<std::string_view, 3> kPlaybackNames{"continuous", "bySentence", "onRequest"};
constexpr std::array<std::string_view, 3> kMicClosingNames{"never", "whileListenPlays",
                                                           "whileOwnOutputPlays"};
constexpr std::array<std::string_view, 4> kPhaseNames{"idle", "listening", "translating",
                                                      "playing"};
constexpr std::array<std::string_view, 4> kOutcomeNames{"none", "played", "noSpeech",
                                                        "noTranslation"};
constexpr std::array<std::string_view, 3> kRecordingNames{"empty", "recording", "ready"};
constexpr std::array<std::string_view, 4> kModeNames{"call", "tryVoice", "listen", "speak"};
constexpr std::array<std::string_view, 3> kSavedUsageNames{"read", "unread", "reset"};
constexpr std::array<std::string_view, 2> kFlowNames{"capture", "render"};
constexpr std::array<std::string_view, 3> kDeviceKindNames{"physical", "virtual", "software"};
constexpr std::array<std::string_view, 2> kDirectionNames{"outbound", "inbound"};

// The deviceId key has three cases: null for the default device, the id for a chosen device, and
// no key at all for the other kinds.
OrderedJson voice_output_json(const core::VoiceOutput& output) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = name_of(output.kind, kVoiceOutputKinds);
  if (output.kind == core::VoiceOutput::Kind::DefaultDevice) {
    out["deviceId"] = nullptr;
  } else if (output.kind == core::VoiceOutput::Kind::Device) {
    out["deviceId"] = text_or_null(output.device_id);
  }
  return out;
}

// One period's totals. The cost stays an integer in millionths of a dollar, so 1250000 stands for
// 1.25 USD and no rounding happens here.
OrderedJson totals_json(const core::UsageTotals& t) {
  OrderedJson out = OrderedJson::object();
  out["inputTokens"] = t.input_tokens;
  out["outputTokens"] = t.output_tokens;
  out["sentAudioMs"] = duration_ms(t.sent_audio);
  out["costUsdMicros"] = t.cost_usd_micros;
  return out;
}

OrderedJson device_entry_json(const core::DeviceInfo& d) {
  OrderedJson out = OrderedJson::object();
  out["id"] = d.id;
  out["name"] = d.name;
  out["flow"] = name_of(d.flow, kFlowNames);
  out["kind"] = name_of(d.kind, kDeviceKindNames);
  out["isDefault"] = d.is_default;
  return out;
}

// A device that is not chosen is written as null, not as an object with empty fields.
OrderedJson device_choice_json(const std::optional<core::DeviceChoice>& choice) {
  return or_null(choice, [](const core::DeviceChoice& c) {
    OrderedJson out = OrderedJson::object();
    out["id"] = c.id;
    out["name"] = c.name;
    return out;
  });
}

OrderedJson optional_duration_ms(const std::optional<base::Duration>& d) {
  return d ? OrderedJson(duration_ms(*d)) : OrderedJson(nullptr);
}

}  // namespace

std::uint64_t duration_ms(base::Duration d) { return d.as_millis(); }

// The label is cut out before the text is made valid UTF-8. That is sound because the separators
// are ASCII and never occur inside a multi-byte character.
std::string recording_folder_label(std::string_view path) {
  return base::utf8_lossy(label_of(path));
}

// Works on a copy, so the caller's settings keep their full path. In the view the folder moves
// from values to recording_folder, where just the label is left.
SettingsView SettingsView::from_settings(const core::Settings& settings) {
  SettingsView view{settings, std::nullopt};
  if (view.values.recording_folder) {
    // The label must be taken before the reset below, which drops the path it is made from.
    view.recording_folder = recording_folder_label(*view.values.recording_folder);
    view.values.recording_folder.reset();
  }
  return view;
}

// Expects a view made by from_settings, because the folder label is read from the view and not
// from its values. The keys are written on each call, with null for a choice that is not set, so
// the pages can rely on finding them.
OrderedJson settings_view_json(const SettingsView& view) {
  using namespace core;
  const Settings& s = view.values;
  OrderedJson out = OrderedJson::object();
  out["languages"] = or_null(s.languages, [](const LanguagePair& p) {
    OrderedJson pair = OrderedJson::object();
    pair["mine"] = p.mine;
    pair["theirs"] = p.theirs;
    return pair;
  });
  OrderedJson voice = OrderedJson::object();
  // A stored name means a prebuilt voice. Without one the kind is reproduced, and the name key is
  // left out.
  if (s.voice_outbound) {
    voice["kind"] = "prebuilt";
    voice["name"] = *s.voice_outbound;
  } else {
    voice["kind"] = "reproduced";
  }
  out["voiceOutbound"] = std::move(voice);
  // In this chain and the ones below, the last name also covers values that are not tested for. A
  // new enumerator would compile and be shown under that last name, so extend the chain along with
  // the enum.
  out["callScope"] = s.call_scope == CallScope::Both   ? "both"
                     : s.call_scope == CallScope::Mine ? "mine"
                                                       : "other";
  out["microphone"] = text_or_null(s.microphone);
  out["headphones"] = text_or_null(s.headphones);
  out["callApp"] = text_or_null(s.call_app);
  out["listenApp"] = text_or_null(s.listen_app);
  out["originalVolume"] = s.original_volume_percent;
  // Null means that no cap is set, while a cap of 0 is written as 0; the pages must not treat the
  // two alike.
  out["monthlyCapUsdMicros"] = or_null(s.monthly_cap_usd_micros, [](std::uint64_t v) { return v; });
  out["dailyCapUsdMicros"] = or_null(s.daily_cap_usd_micros, [](std::uint64_t v) { return v; });
  out["stopAtCap"] = s.stop_at_cap;
  out["notifySpending"] = s.notify_spending;
  out["checkUpdates"] = s.check_updates;
  out["currency"] = text_or_null(s.currency);
  out["uiLanguage"] = text_or_null(s.ui_language);
  out["recentLanguages"] = text_list(s.recent_languages);
  out["favoriteLanguages"] = text_list(s.favorite_languages);
  out["favoriteVoices"] = text_list(s.favorite_voices);
  out["pillVisible"] = s.pill_visible;
  out["speakerMode"] = s.speaker_mode;
  out["translationVolume"] = s.translation_volume_percent;
  out["hearOwnTranslation"] = s.hear_own_translation;
  out["theme"] = s.theme == Theme::System ? "system" : s.theme == Theme::Light ? "light" : "dark";
  out["onboardingDone"] = s.onboarding_done;
  out["consentAccepted"] = s.consent_accepted;
  out["activeKey"] = s.active_key == KeySlot::Paid ? "paid" : "free";
  OrderedJson speak = OrderedJson::object();
  // File output has no deviceId key. Device output has it in each case, with null when no id is
  // stored.
  if (s.speak_output.kind == SpeakOutput::Kind::File) {
    speak["kind"] = "file";
  } else {
    speak["kind"] = "device";
    speak["deviceId"] = text_or_null(s.speak_output.device_id);
  }
  out["speakOutput"] = std::move(speak);
  out["speakPlayback"] =
      s.speak_playback == SpeakPlayback::BySentence ? "bySentence" : "continuous";
  out["speakEchoGuard"] = s.speak_echo_guard;
  // Taken from the view: the field of the same name in the settings was emptied by from_settings,
  // so reading it there would give null.
  out["recordingFolder"] = text_or_null(view.recording_folder);
  out["closeAction"] = s.close_action == CloseAction::Quit ? "quit" : "tray";
  out["bubbleStyle"] = s.bubble_style == BubbleStyle::Compact ? "compact" : "full";
  out["startMode"] = s.start_mode == StartMode::Call     ? "call"
                     : s.start_mode == StartMode::Listen ? "listen"
                                                         : "speak";
  out["toggleShortcut"] = text_or_null(s.toggle_shortcut);
  return out;
}

OrderedJson session_state_json(core::SessionState state) {
  OrderedJson out = OrderedJson::object();
  out["name"] = state.name();
  const auto reason = state.block_reason();
  // A state that is not blocked has no reason, and the key is then null.
  out["blockCause"] = reason ? OrderedJson(core::block_reason_name(*reason)) : OrderedJson(nullptr);
  return out;
}

OrderedJson connection_json(core::ConnectionStatus connection) {
  OrderedJson out = OrderedJson::object();
  out["quality"] = core::quality_name(connection.quality);
  const auto cause = core::quality_cause_name(connection);
  // An empty cause name stands for no cause, and is written as null so that pages need not test
  // for an empty text.
  out["cause"] = cause.empty() ? OrderedJson(nullptr) : OrderedJson(cause);
  return out;
}

// The status keeps the last error as a plain byte. A byte that matches no error code is written as
// null.
OrderedJson last_error_json(std::uint8_t error_byte) {
  const auto code = core::error_code_from_byte(error_byte);
  return code ? OrderedJson(core::error_code_name(*code)) : OrderedJson(nullptr);
}

// The same shape serves outbound and inbound. A latency is null until there is a measurement to
// show, whereas the backlog is a plain duration and can be 0.
OrderedJson build_direction_view(const core::DirectionStatus& d) {
  OrderedJson out = OrderedJson::object();
  out["state"] = session_state_json(d.state);
  out["output"] = core::output_route_name(d.output);
  out["lastError"] = last_error_json(d.last_error);
  out["appMissing"] = d.app_missing;
  out["untranslated"] = d.untranslated;
  out["lastLatencyMs"] = optional_duration_ms(d.last_latency);
  out["medianLatencyMs"] = optional_duration_ms(d.median_latency);
  out["playbackBacklogMs"] = duration_ms(d.playback_backlog);
  out["droppedTranslation"] = d.dropped_translation;
  out["droppedOutgoing"] = d.dropped_outgoing;
  out["sendErrors"] = d.send_errors;
  out["connection"] = connection_json(d.connection);
  return out;
}

// Used for the snapshot's sentence part and as the data of tryVoiceChanged, so a change to its
// keys affects both.
OrderedJson sentence_json(const core::TryVoiceState& s) {
  OrderedJson out = OrderedJson::object();
  out["phase"] = name_of(s.phase, kPhaseNames);
  out["outcome"] = name_of(s.outcome, kOutcomeNames);
  out["tooLong"] = s.too_long;
  out["maxSentenceSecs"] = s.max_sentence_secs;
  return out;
}

OrderedJson recording_json(const core::RecordingStatus& r) {
  OrderedJson out = OrderedJson::object();
  out["state"] = name_of(r.state, kRecordingNames);
  // A length of 36000 samples gives 1500 ms. The divisor is tied to the sample rate and must
  // change with it.
  out["durationMs"] = r.length_samples / 24;  // 24 samples per millisecond at 24 kHz
  out["saving"] = r.saving;
  return out;
}

OrderedJson usage_json(const core::UsageView& u) {
  OrderedJson out = OrderedJson::object();
  out["session"] = totals_json(u.session);
  out["today"] = totals_json(u.today);
  out["month"] = totals_json(u.month);
  out["peakInputPerMinute"] = u.peak_input_per_minute;
  return out;
}

// Says which keys are present and which slot is active, never the keys themselves.
OrderedJson api_keys_json(const core::ApiKeysState& k) {
  OrderedJson out = OrderedJson::object();
  out["free"] = k.free_present;
  out["paid"] = k.paid_present;
  out["active"] = core::key_slot_name(k.active);
  return out;
}

// Describes the parts that are running: voice and listen are independent, and one that is not in
// use is null. Both keys are written in either case.
OrderedJson build_assembly_view(const core::Assembly& a) {
  OrderedJson out = OrderedJson::object();
  out["voice"] = or_null(a.voice, [](const core::VoicePart& v) {
    OrderedJson voice = OrderedJson::object();
    voice["output"] = voice_output_json(v.output);
    voice["playback"] = name_of(v.playback, kPlaybackNames);
    voice["original"] = v.original == core::OriginalSound::Mute ? "mute" : "pass";
    voice["micClosing"] = name_of(v.mic_closing, kMicClosingNames);
    voice["alwaysOn"] = v.always_on;
    return voice;
  });
  out["listen"] = or_null(a.listen, [](const core::ListenPart& l) {
    OrderedJson listen = OrderedJson::object();
    listen["app"] = text_or_null(l.app);
    listen["voiceOver"] = l.voice_over;
    return listen;
  });
  return out;
}

// Lists the devices and apps to choose from, the state of the virtual microphone and the devices
// in use. Empty lists are written as [], so pages can loop over them without a test.
OrderedJson build_devices_view(const core::DeviceLists& d) {
  OrderedJson out = OrderedJson::object();
  OrderedJson capture = OrderedJson::array();
  for (const auto& e : d.capture) capture.push_back(device_entry_json(e));
  OrderedJson render = OrderedJson::array();
  for (const auto& e : d.render) render.push_back(device_entry_json(e));
  OrderedJson apps = OrderedJson::array();
  for (const auto& a : d.apps) {
    OrderedJson app = OrderedJson::object();
    app["id"] = a.id;
    app["displayName"] = a.display_name;
    app["isBrowser"] = a.is_browser;
    apps.push_back(std::move(app));
  }
  out["capture"] = std::move(capture);
  out["render"] = std::move(render);
  out["apps"] = std::move(apps);
  out["appCaptureSupported"] = d.app_capture_supported;
  OrderedJson mic = OrderedJson::object();
  // The status decides which keys follow: renderDevice and isDefaultMicrophone exist just when it
  // is ready.
  if (d.virtual_mic) {
    mic["status"] = "ready";
    mic["renderDevice"] = d.virtual_mic->render_device_id;
    mic["isDefaultMicrophone"] = d.virtual_mic->is_default_microphone;
  } else {
    mic["status"] = "missing";
  }
  out["virtualMic"] = std::move(mic);
  // These are the devices actually chosen by the engine, apart from the ids stored in the
  // settings; the core's headphones choice appears as listenOutput.
  OrderedJson in_use = OrderedJson::object();
  in_use["microphone"] = device_choice_json(d.chosen.microphone);
  in_use["voiceOutput"] = device_choice_json(d.chosen.voice_output);
  in_use["listenOutput"] = device_choice_json(d.chosen.headphones);
  out["inUse"] = std::move(in_use);
  return out;
}

std::string_view saved_usage_name(core::SavedUsage saved) {
  return name_of(saved, kSavedUsageNames);
}

std::string_view direction_name(core::Direction direction) {
  return name_of(direction, kDirectionNames);
}

// The full state for a page that has seen no events yet. Its settings, usage, recording, sentence,
// savedUsage and apiKeys parts have the same shape as the data of the matching events, so a page
// can replace a part with what an event brings.
OrderedJson build_ui_snapshot(const core::EngineSnapshot& s) {
  OrderedJson out = OrderedJson::object();
  out["mode"] = name_of(s.mode, kModeNames);
  out["assembly"] = build_assembly_view(s.assembly);
  out["sentence"] = sentence_json(s.sentence);
  out["recording"] = recording_json(s.recording);
  out["translationEnabled"] = s.translation_enabled;
  out["translationElapsedMs"] = duration_ms(s.translation_elapsed);
  out["outbound"] = build_direction_view(s.outbound);
  out["inbound"] = build_direction_view(s.inbound);
  // Built through from_settings here too, so that the snapshot holds the folder's label and not
  // its path, as settingsChanged does.
  out["settings"] = settings_view_json(SettingsView::from_settings(s.settings));
  out["devices"] = build_devices_view(s.devices);
  out["usage"] = usage_json(s.usage);
  out["savedUsage"] = saved_usage_name(s.saved_usage);
  OrderedJson pricing = OrderedJson::object();
  pricing["retrieved"] = s.pricing.retrieved;
  pricing["freeInputTokensPerMinute"] = s.pricing.free_input_tokens_per_minute;
  out["pricing"] = std::move(pricing);
  out["apiKeyPresent"] = s.api_key_present;
  out["apiKeys"] = api_keys_json(s.api_keys);
  out["droppedEvents"] = s.dropped_events;
  return out;
}

}  // namespace quorel::desktop
