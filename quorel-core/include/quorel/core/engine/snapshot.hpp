#pragma once
// The engine's published state and the shared cell that holds it.
//
// The engine keeps its own EngineSnapshot as the live record of what it holds and, at a publish,
// swaps a whole prepared copy into the SharedSnapshot: a reader never sees half of one.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/core/engine/types.hpp"
#include "quorel/core/metrics/usage_periods.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/core/settings.hpp"

namespace quorel::core {

// ---- assembly: the route plan of the current mode -------------------------------------------

// The voice part's output: the cable, a recording in memory, the default playback device or one
// by endpoint id.
struct VoiceOutput {
  enum class Kind : std::uint8_t { Cable = 0, Memory = 1, DefaultDevice = 2, Device = 3 };
  Kind kind = Kind::Cable;
  std::optional<std::string> device_id;  // Device only

  friend bool operator==(const VoiceOutput&, const VoiceOutput&) = default;
};

enum class OriginalSound : std::uint8_t { Mute = 0, Pass = 1 };
enum class PlaybackKind : std::uint8_t { Continuous = 0, BySentence = 1, OnRequest = 2 };
enum class MicClosing : std::uint8_t { Never = 0, WhileListenPlays = 1, WhileOwnOutputPlays = 2 };

// The inbound direction: an application's sound translated for the user.
struct ListenPart {
  std::optional<std::string> app;
  bool voice_over = true;  // the application's own sound is turned down while its translation plays

  friend bool operator==(const ListenPart&, const ListenPart&) = default;
};

// The outbound direction: the user's voice translated.
struct VoicePart {
  VoiceOutput output;
  OriginalSound original = OriginalSound::Pass;
  bool always_on = false;  // runs without translation being switched on (the voice trial only)
  PlaybackKind playback = PlaybackKind::Continuous;
  MicClosing mic_closing = MicClosing::Never;

  friend bool operator==(const VoicePart&, const VoicePart&) = default;
};

struct Assembly {
  std::optional<ListenPart> listen;
  std::optional<VoicePart> voice;

  bool is_voice_trial() const { return voice && voice->always_on; }

  friend bool operator==(const Assembly&, const Assembly&) = default;
};

// ---- devices --------------------------------------------------------------------------------

struct DeviceChoice {
  std::string id;
  std::string name;

  friend bool operator==(const DeviceChoice&, const DeviceChoice&) = default;
};

struct ChosenDevices {
  std::optional<DeviceChoice> microphone;
  std::optional<DeviceChoice> voice_output;
  std::optional<DeviceChoice> headphones;

  friend bool operator==(const ChosenDevices&, const ChosenDevices&) = default;
};

struct DeviceLists {
  std::vector<DeviceInfo> capture;
  std::vector<DeviceInfo> render;
  std::vector<AppEntry> apps;
  std::optional<VirtualMicInfo> virtual_mic;
  bool app_capture_supported = false;
  ChosenDevices chosen;
  std::uint8_t last_list_error = kNoError;
  base::OptInstant last_refresh_at;

  friend bool operator==(const DeviceLists&, const DeviceLists&) = default;
};

// ---- the rest of the published state ---------------------------------------------------------

// The price table as published: prices in US dollars per million tokens.
struct PricingView {
  std::string retrieved;
  double input_usd_per_million = 0.0;
  double output_usd_per_million = 0.0;
  std::uint64_t free_input_tokens_per_minute = 0;

  friend bool operator==(const PricingView&, const PricingView&) = default;
};

struct UsageView {
  UsageTotals session;
  UsageTotals today;
  UsageTotals month;
  std::uint64_t peak_input_per_minute = 0;

  friend bool operator==(const UsageView&, const UsageView&) = default;
};

// Lengths are sample counts at 24 kHz.
struct RecordingStatus {
  std::uint64_t length_samples = 0;
  bool saving = false;
  RecordingState state = RecordingState::None;

  friend bool operator==(const RecordingStatus&, const RecordingStatus&) = default;
};

struct TryVoiceState {
  std::uint32_t max_sentence_secs = 0;
  TrialPhase phase = TrialPhase::Idle;
  TrialOutcome outcome = TrialOutcome::None;
  bool too_long = false;

  friend bool operator==(const TryVoiceState&, const TryVoiceState&) = default;
};

struct ApiKeysState {
  bool free_present = false;
  bool paid_present = false;
  KeySlot active = KeySlot::Free;

  friend bool operator==(const ApiKeysState&, const ApiKeysState&) = default;
};

struct DirectionStatus {
  SessionState state = SessionState::off();
  OutputRoute output = OutputRoute::Silence;
  std::uint8_t last_error = kNoError;
  bool app_missing = false;
  bool untranslated = false;
  std::optional<base::Duration> last_latency;
  std::optional<base::Duration> median_latency;
  base::Duration playback_backlog;
  std::uint64_t dropped_translation = 0;
  std::uint64_t dropped_outgoing = 0;
  std::uint64_t send_errors = 0;
  ConnectionStatus connection;

  friend bool operator==(const DirectionStatus&, const DirectionStatus&) = default;
};

struct EngineSnapshot {
  Settings settings;
  DeviceLists devices;
  PricingView pricing;
  Assembly assembly;
  RecordingStatus recording;
  base::Duration translation_elapsed;
  DirectionStatus outbound;
  DirectionStatus inbound;
  UsageView usage;
  TryVoiceState sentence;
  std::uint64_t dropped_events = 0;
  bool translation_enabled = false;
  bool api_key_present = false;
  ApiKeysState api_keys;
  SavedUsage saved_usage = SavedUsage::Read;
  EngineMode mode = EngineMode::Call;

  // Copies are deep: every text, list and device entry.
  EngineSnapshot clone() const { return *this; }

  friend bool operator==(const EngineSnapshot&, const EngineSnapshot&) = default;
};

// The published EngineSnapshot behind one mutex. The engine is its only writer; any thread may
// read. The mutex is held only to exchange a prepared snapshot, to store the dropped-event count,
// or for the time of a reader's clone; nothing else is locked while it is held.
class SharedSnapshot {
 public:
  SharedSnapshot() = default;
  explicit SharedSnapshot(EngineSnapshot initial) : snapshot_(std::move(initial)) {}

  EngineSnapshot clone() const {
    std::lock_guard lock(mutex_);
    return snapshot_.clone();
  }

  // Moves the prepared snapshot in; the old one is released after the lock is let go.
  void replace(EngineSnapshot&& next) {
    {
      std::lock_guard lock(mutex_);
      std::swap(snapshot_, next);
      ++writes_;
    }
  }

  void set_dropped_events(std::uint64_t dropped) {
    std::lock_guard lock(mutex_);
    snapshot_.dropped_events = dropped;
    ++writes_;
  }

  // How many times the content was written; lets a test see that a publish left it alone.
  std::uint64_t writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  EngineSnapshot snapshot_;
  std::uint64_t writes_ = 0;
};

}  // namespace quorel::core
