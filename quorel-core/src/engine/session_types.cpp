/*
 * Turns block reasons and session states into names, failures into block reasons, and attempt
 * counts into retry delays, all without shared state. The name tables are indexed by enum or state
 * byte, so their order must follow those values.
 */
#include "quorel/core/engine/session_types.hpp"

#include <array>

namespace quorel::core {

std::string_view block_reason_name(BlockReason r) {
  static constexpr std::array<std::string_view, kBlockReasonCount> kNames = {
      "keyMissing", "keyRejected", "keyVerification", "billingStopped",
      "quota",      "budget",      "configuration",
  };
  return kNames[to_byte(r)];
}

std::string_view SessionState::name() const {
  if (is_blocked()) return "blocked";
  static constexpr std::array<std::string_view, 7> kNames = {
      "off", "dormant", "connecting", "streaming", "idle", "renewing", "backoff",
  };
  // The blocked states were handled above; the remaining bytes count up from kOff, which maps to
  // index 0.
  return kNames[byte_ - kOff];
}

base::Duration backoff_delay(const SessionTimings& t, std::uint32_t attempts) {
  // Beyond 32 attempts the factor stays at 2^32 - 1, far past any cap.
  const std::uint64_t factor = attempts == 0 ? 1
                               : attempts > 32
                                   ? (std::uint64_t{1} << 32) - 1
                                   : std::uint64_t{1} << (attempts - 1);
  // With a base of 1 s, three attempts give a factor of 4 and so 4 s, unless the cap is lower. The
  // saturating product cannot wrap to a short delay.
  const base::Duration d = t.backoff_base.saturating_mul(factor);
  return d < t.backoff_cap ? d : t.backoff_cap;
}

std::optional<BlockReason> blocking_reason(ServiceFailure f) {
  switch (f) {
    case ServiceFailure::KeyMissing:
      return BlockReason::KeyMissing;
    case ServiceFailure::KeyRejected:
      return BlockReason::KeyRejected;
    case ServiceFailure::VerificationRequired:
      return BlockReason::KeyVerification;
    case ServiceFailure::BillingStopped:
      return BlockReason::BillingStopped;
    case ServiceFailure::Quota:
      return BlockReason::Quota;
    case ServiceFailure::Configuration:
    case ServiceFailure::RegionUnsupported:
    case ServiceFailure::ModelUnavailable:
      return BlockReason::Configuration;
    // These failures are listed instead of using a default, so a compiler can warn when a new kind
    // is left unsorted.
    case ServiceFailure::Inactivity:
    case ServiceFailure::Deadline:
    case ServiceFailure::Network:
    case ServiceFailure::Offline:
    case ServiceFailure::ServiceUnavailable:
    case ServiceFailure::Protocol:
    case ServiceFailure::Local:
      break;
  }
  return std::nullopt;
}

}  // namespace quorel::core
