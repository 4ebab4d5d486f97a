#pragma once
// The virtual cable's presence and the set-up's outcome codes, and the operations that touch the
// system.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorel::desktop::cable_setup {

enum class CablePresence : std::uint8_t { Ready = 0, Hidden = 1, Absent = 2, Unknown = 3 };

// "ready", "hidden", "absent", "unknown": the names in results.
std::string_view presence_name(CablePresence p);
// "Ready", "Hidden", "Absent": the names in log lines.
std::string_view presence_log_name(CablePresence p);

enum class CableSetupError : std::uint8_t {
  NotShipped = 0,
  Untrusted = 1,
  Declined = 2,
  NotInstalled = 3,
  Busy = 4,
  Closing = 5,
  Failed = 6,
};

inline constexpr std::uint8_t kCableSetupSuccess = 255;

// "cable_not_shipped" ... "cable_failed".
std::string_view cable_setup_error_code(CableSetupError e);

template <class T>
using CableResult = std::expected<T, CableSetupError>;

// A native window handle that owns the elevation prompt.
using OwnerWindow = std::optional<std::intptr_t>;

class CableInstaller {
 public:
  virtual ~CableInstaller() = default;
  virtual CableResult<CablePresence> presence() = 0;
  // Checks, unpacks and runs the pack's setup program; blocks until it has ended.
  virtual CableResult<void> run_setup(const std::filesystem::path& pack, OwnerWindow owner) = 0;
};

}  // namespace quorel::desktop::cable_setup

namespace quorel::desktop {
// The shared vocabulary of the program's other parts.
using cable_setup::CableInstaller;
using cable_setup::CablePresence;
using cable_setup::CableSetupError;
}  // namespace quorel::desktop
