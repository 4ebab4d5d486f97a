#pragma once
// The cable setup object: where the driver pack lies, the installer that touches the system and
// the busy flag of the install flow. One per process, registered as application state; the
// process entry's switches build their own.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quorel::desktop {

enum class CablePresence : std::uint8_t { Ready = 0, Hidden = 1, Absent = 2 };
// "Ready", "Hidden", "Absent".
std::string_view cable_presence_log_name(CablePresence presence);

enum class CableSetupError : std::uint8_t {
  NotShipped = 0,
  Untrusted = 1,
  Declined = 2,
  NotInstalled = 3,
  Busy = 4,
  Closing = 5,
  Failed = 6,
};

// The operations that touch the system. Blocking.
class CableInstaller {
 public:
  virtual ~CableInstaller() = default;
  virtual std::expected<CablePresence, CableSetupError> presence() = 0;
  virtual std::expected<void, CableSetupError> run_setup(const std::filesystem::path& pack,
                                                         std::optional<std::int64_t> owner) = 0;
};

// Answers every presence query with a failure and runs nothing: this system has no cable
// installer yet.
class UnavailableCableInstaller final : public CableInstaller {
 public:
  std::expected<CablePresence, CableSetupError> presence() override;
  std::expected<void, CableSetupError> run_setup(const std::filesystem::path& pack,
                                                 std::optional<std::int64_t> owner) override;
};

inline constexpr std::string_view kCablePackFolder = "vb-cable";
inline constexpr std::string_view kCablePackFileName = "VBCABLE_Driver_Pack46.zip";

class CableSetup {
 public:
  // `pack`: none when the executable's folder is unknown.
  CableSetup(std::optional<std::filesystem::path> pack, std::unique_ptr<CableInstaller> installer);

  // The pack beside the executable: its folder, "vb-cable", the pack's file name.
  static std::optional<std::filesystem::path> pack_beside(
      const std::optional<std::filesystem::path>& executable);

  const std::optional<std::filesystem::path>& pack() const { return pack_; }
  CableInstaller& installer() { return *installer_; }
  // True when the pack path is set, exists and is a plain file.
  bool pack_is_plain_file() const;
  bool busy() const { return busy_.load(); }

  // The install flow: takes the busy flag (else cable_busy), asks the closing test (cable_closing),
  // asks presence, runs the setup when absent and asks again; the flag is cleared on every path.
  std::expected<CablePresence, CableSetupError> install(std::optional<std::int64_t> owner,
                                                        const std::function<bool()>& closing = {});

 private:
  std::optional<std::filesystem::path> pack_;
  std::unique_ptr<CableInstaller> installer_;
  std::atomic<bool> busy_{false};
};

}  // namespace quorel::desktop
