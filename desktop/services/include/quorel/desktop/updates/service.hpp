#pragma once
// The update service: looks for signed updates, tells the pages what it found, downloads and
// installs an offered update when asked, and refuses to while the program is in use. One mutex
// guards the status and the offer; every change is published under it, so events leave in order.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/base/clock.hpp"
#include "quorel/core/engine/snapshot.hpp"

namespace quorel::desktop::cable_setup {
class CableSetup;
}

namespace quorel::desktop::updates {

inline constexpr std::string_view kTarget = "quorel_desktop::updates";
inline constexpr std::string_view kServiceTarget = "quorel_desktop::updates::service";

enum class UpdateStage : std::uint8_t { None = 0, Available = 1, Downloading = 2, Installing = 3 };

enum class UpdateError : std::uint8_t {
  Unreachable = 0,
  Untrusted = 1,
  Failed = 2,
  Blocked = 3,
  NoOffer = 4,
  Busy = 5,
};

// "update_unreachable" ... "update_busy".
std::string_view update_error_code(UpdateError e);
// "none", "available", "downloading", "installing"; any other byte is "none".
std::string_view update_stage_name(UpdateStage s);

struct UpdateStatus {
  std::optional<std::string> version;
  std::optional<std::uint8_t> progress;
  bool supported = false;
  bool postponed = false;
  UpdateStage stage = UpdateStage::None;
  std::optional<UpdateError> error;

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// {"supported","stage","version","progress","postponed","error"}, compact, in that order.
std::string update_status_json(const UpdateStatus& status);

using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// One update that the feed offers.
class OfferedUpdate {
 public:
  virtual ~OfferedUpdate() = default;
  virtual std::string version() const = 0;
  // The downloaded and verified installer.
  virtual std::expected<std::vector<std::uint8_t>, UpdateError> download(
      const Progress& progress) = 0;
  // Does not come back when the installer starts.
  virtual std::expected<void, UpdateError> install(std::vector<std::uint8_t> bytes) = 0;
};

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // An offer, none when the feed offers no update, or the check's failure.
  virtual std::expected<std::shared_ptr<OfferedUpdate>, UpdateError> check() = 0;
};

// Starts a detached named thread; false when it cannot.
using ThreadStarter = std::function<bool(std::string name, std::function<void()> body)>;
bool start_detached(std::string name, std::function<void()> body);

struct UpdateServiceParts {
  std::unique_ptr<UpdateSource> source;
  std::function<bool()> busy;                          // `update_is_busy`
  std::function<void(const UpdateStatus&)> publisher;  // called with the mutex held
  ThreadStarter start_thread = start_detached;
  bool supported = false;
};

class UpdateService {
 public:
  explicit UpdateService(UpdateServiceParts parts);

  UpdateStatus status() const;
  // One check; nothing when it went through, else its error ("update_busy" while an install runs).
  std::expected<void, UpdateError> check_step();
  std::expected<void, UpdateError> install();
  void postpone();
  void record_failure(UpdateError error);
  void update_progress(std::uint64_t received, std::optional<std::uint64_t> total);

  // The parts, the status and the offer; shared with the install thread, which nobody joins, so
  // that they outlive it.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Busy while translating, in the voice trial, while a recording is saved or waits, and else while
// the cable set-up runs.
bool update_is_busy(const core::EngineSnapshot& snapshot, const cable_setup::CableSetup* cable);

// The scheduler's memory between passes.
struct SchedulerState {
  std::optional<base::Instant> last;
  base::Duration interval;
};

inline constexpr base::Duration kPassPeriod = base::Duration::from_secs(60);
inline constexpr base::Duration kUnreachableInterval = base::Duration::from_secs(3600);
inline constexpr base::Duration kCheckInterval = base::Duration::from_secs(86400);

// One pass of "quorel-updates": checks when the setting is on and the interval since the last
// counted check has passed.
void scheduler_pass(SchedulerState& state, base::Instant now, bool check_updates,
                    UpdateService& service);

// Runs passes every 60 s until `stop` says so (the program never stops it).
void update_scheduler_loop(
    UpdateService& service, const base::Clock& clock, const std::function<bool()>& check_updates,
    const std::function<bool()>& stop = [] { return false; });

}  // namespace quorel::desktop::updates
