#pragma once
// Small value types shared by the engine's commands, events, snapshot and directions.

#include <cstdint>
#include <optional>

#include "quorel/core/error_code.hpp"

namespace quorel::core {

enum class Direction : std::uint8_t { Outbound = 0, Inbound = 1 };

// The engine's mode: not a setting and never saved.
enum class EngineMode : std::uint8_t { Call = 0, TryVoice = 1, Listen = 2, Speak = 3 };

// Why a direction's sessions are stopped; each byte equals the matching ErrorCode's byte.
enum class BlockReason : std::uint8_t {
  KeyMissing = 0,
  KeyRejected = 1,
  KeyVerification = 2,
  BillingStopped = 3,
  Quota = 4,
  Budget = 5,
  Configuration = 6,
};

// One byte per direction: the named states, or blocked with its reason as the byte (0-6). Two
// values are the same state exactly when their bytes are equal.
enum class SessionState : std::uint8_t {
  Off = 7,
  Dormant = 8,
  Connecting = 9,
  Streaming = 10,
  Idle = 11,
  Renewing = 12,
  Backoff = 13,
};

constexpr SessionState blocked_state(BlockReason r) { return static_cast<SessionState>(r); }
constexpr bool is_blocked(SessionState s) { return static_cast<std::uint8_t>(s) <= 6; }
constexpr std::optional<BlockReason> block_reason_of(SessionState s) {
  if (!is_blocked(s)) return std::nullopt;
  return static_cast<BlockReason>(s);
}
constexpr ErrorCode error_code_of(BlockReason r) { return static_cast<ErrorCode>(r); }

// What a direction plays, switched with short crossfades.
enum class OutputRoute : std::uint8_t { Translation = 0, Silence = 1, Original = 2 };

enum class Quality : std::uint8_t { Normal = 0, Weak = 1, Unavailable = 2 };

// The connection quality with its cause byte (none for normal).
struct ConnectionStatus {
  Quality quality = Quality::Normal;
  std::uint8_t cause = 0;

  friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

// Whether the saved usage is counted in: read, unread (the file could not be read yet), reset
// (the file was invalid and set aside).
enum class SavedUsage : std::uint8_t { Read = 0, Unread = 1, Reset = 2 };

enum class SpendingPeriod : std::uint8_t { Day = 0, Month = 1 };

enum class RecordingState : std::uint8_t { None = 0, Recording = 1, Finished = 2 };

enum class TrialPhase : std::uint8_t { Idle = 0, Listening = 1, Translating = 2, Playing = 3 };
enum class TrialOutcome : std::uint8_t { None = 0, Played = 1, NoSpeech = 2, NoTranslation = 3 };

}  // namespace quorel::core
