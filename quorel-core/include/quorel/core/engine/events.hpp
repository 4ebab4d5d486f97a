#pragma once
// EngineEvent: what happened in the engine, queued while a command or a tick runs and handed to the
// event channel at the next publish. One tagged record; the kind's position is its number, which
// the bridge and the page events follow.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "quorel/base/time.hpp"
#include "quorel/core/engine/snapshot.hpp"
#include "quorel/core/engine/types.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/metrics/envelope_trace.hpp"
#include "quorel/core/settings.hpp"

namespace quorel::core {

struct PeakPair {
  float input_peak = 0.0f;
  float output_peak = 0.0f;

  friend bool operator==(const PeakPair&, const PeakPair&) = default;
};

struct EngineEvent {
  struct TranslationEnabledChanged {
    bool enabled;
  };
  struct TranslationElapsed {
    base::Duration elapsed;
  };
  struct SettingsChanged {
    Settings settings;
  };
  struct StateChanged {
    Direction direction;
    SessionState state;
  };
  struct OutputRouteChanged {
    Direction direction;
    OutputRoute route;
  };
  // No direction for failures that belong to neither (settings, keys, start refusals, ...).
  struct Error {
    std::optional<Direction> direction;
    ErrorCode code;
  };
  struct DevicesChanged {};
  struct UsageChanged {
    UsageView usage;
  };
  struct SavedUsageChanged {
    SavedUsage state;
  };
  struct SpendingAlert {
    std::uint64_t spent_usd_micros;
    std::uint64_t cap_usd_micros;
    SpendingPeriod period;
  };
  struct ApiKeyPresenceChanged {
    bool present;
  };
  struct ApiKeysChanged {
    bool free_present;
    bool paid_present;
    KeySlot active;
  };
  struct KeyInUseChanged {};
  struct LatencyMeasured {
    base::Duration latency;
    Direction direction;
  };
  struct Levels {
    PeakPair outbound;
    PeakPair inbound;
  };
  struct Envelope {
    Direction direction;
    EnvelopeBatch batch;
  };
  struct ModeChanged {
    EngineMode mode;
  };
  struct TryVoiceChanged {
    TryVoiceState state;
  };
  struct RecordingChanged {
    RecordingStatus recording;
  };
  // Queued per direction that was on when translation is switched off; only journaled.
  struct PlaybackSummary {
    Direction direction;
    std::uint64_t gaps;
    std::uint64_t gap_ms;
    std::uint64_t stalled_ms;
    std::uint64_t longest_backlog_ms;
  };
  struct ConnectionChanged {
    Direction direction;
    ConnectionStatus connection;
  };
  struct UntranslatedChanged {
    Direction direction;
    bool untranslated;
  };

  using Kind =
      std::variant<TranslationEnabledChanged, TranslationElapsed, SettingsChanged, StateChanged,
                   OutputRouteChanged, Error, DevicesChanged, UsageChanged, SavedUsageChanged,
                   SpendingAlert, ApiKeyPresenceChanged, ApiKeysChanged, KeyInUseChanged,
                   LatencyMeasured, Levels, Envelope, ModeChanged, TryVoiceChanged,
                   RecordingChanged, PlaybackSummary, ConnectionChanged, UntranslatedChanged>;

  Kind kind;

  template <class K>
  requires std::is_constructible_v<Kind, K&&> EngineEvent(K&& k)
      : kind(std::forward<K>(k)) {}  // NOLINT: every kind converts

  std::uint8_t index() const { return static_cast<std::uint8_t>(kind.index()); }
  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&kind);
  }
};

inline constexpr std::size_t kEngineEventKinds = std::variant_size_v<EngineEvent::Kind>;
static_assert(kEngineEventKinds == 22);

}  // namespace quorel::core
