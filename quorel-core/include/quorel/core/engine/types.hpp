#pragma once
// Small value types shared by the engine's commands, events, snapshot and directions. The session
// state, block reasons and output route come with the session machine and the downlink.

#include <cstdint>
#include <optional>

#include "quorel/core/engine/session_types.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/pipeline/output_route.hpp"
#include "quorel/core/pipeline/whole_sentence.hpp"

namespace quorel::core {

enum class Direction : std::uint8_t { Outbound = 0, Inbound = 1 };

// The engine's mode: not a setting and never saved.
enum class EngineMode : std::uint8_t { Call = 0, TryVoice = 1, Listen = 2, Speak = 3 };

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

}  // namespace quorel::core
