#pragma once
// An application's volume, read, lowered and given back by one thread, "quorel-app-volume", which
// owns every session object involved. Callers post requests and wait at most 500 ms, or, for a
// detached apply, not at all: detached applies for one application that pile up are merged into
// one, and their outcome is picked up by the next call. When the user moves the volume by hand
// while the program manages it, the program leaves that application alone.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quorel/audio/context.hpp"
#include "quorel/base/channel.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/core/services/audio.hpp"

namespace quorel::audio {

using core::ErrorCode;

inline constexpr std::string_view kAppVolumeThreadName = "quorel-app-volume";
inline constexpr base::Duration kVolumeReplyTimeout = base::Duration::from_millis(500);
// A session set enumerated this recently is used again by a detached apply or read.
inline constexpr base::Duration kSessionCacheFresh = base::Duration::from_secs(2);
// A level that moved by more than this since the program set it was moved by the user.
inline constexpr float kUserChangeTolerance = 0.02f;

// The rank of a detached outcome: NoResult < Applied < NoSession < any ErrorCode < UserChanged.
int detached_outcome_rank(std::uint8_t outcome);
// The higher-ranked of two outcomes; `later` at equal rank.
std::uint8_t higher_ranked(std::uint8_t later, std::uint8_t earlier);
// Whether `read` shows that the user changed the volume since `recorded` was applied.
bool changed_by_user(const core::AppLevels& read, const core::AppLevels& recorded);

// The outcome of the last detached apply, for one application. Shared by the service and its
// thread; its lock is held only for the exchange.
class PendingResult {
 public:
  // Empties the slot; its outcome when it belonged to `app_id`, else NoResult.
  std::uint8_t take_for(std::string_view app_id);
  // Empties the slot only when it belongs to `app_id`.
  void clear_for(std::string_view app_id);
  // For the same application the higher-ranked outcome stays (the new one at equal rank);
  // another application's outcome is replaced.
  void store(std::string_view app_id, std::uint8_t outcome);

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::string, std::uint8_t>> slot_;  // guarded by mutex_
};

namespace volume_request {
struct Read {
  std::string app_id;
  base::ReplySender<core::AudioResult<std::optional<core::AppLevels>>> reply;
};
struct Apply {
  std::string app_id;
  core::AppLevels plan;
  base::ReplySender<core::AudioResult<std::uint8_t>> reply;
};
struct ApplyDetached {
  std::string app_id;
  core::AppLevels plan;
  bool reset = false;  // a new series: forget what the earlier one recorded
};
struct Restore {
  std::string app_id;
  core::AppLevels saved;
  base::ReplySender<core::AudioResult<core::RestoreOutcome>> reply;
};
struct Stop {};
}  // namespace volume_request

using VolumeRequest =
    std::variant<volume_request::Read, volume_request::Apply, volume_request::ApplyDetached,
                 volume_request::Restore, volume_request::Stop>;

// The AppVolume service. Releasing it posts Stop, so everything posted before is still served,
// and joins the thread.
class AppVolumeThread final : public core::AppVolume {
 public:
  AppVolumeThread(ContextRef ctx, base::Sender<VolumeRequest> requests,
                  std::shared_ptr<PendingResult> pending, base::JoinHandle thread)
      : ctx_(std::move(ctx)),
        requests_(std::move(requests)),
        pending_(std::move(pending)),
        thread_(std::move(thread)) {}
  AppVolumeThread(const AppVolumeThread&) = delete;
  AppVolumeThread& operator=(const AppVolumeThread&) = delete;
  ~AppVolumeThread() override;

  core::AudioResult<std::optional<core::AppLevels>> read_levels(std::string_view app_id) override;
  core::AudioResult<std::uint8_t> apply_levels(std::string_view app_id,
                                               const core::AppLevels& plan) override;
  std::uint8_t apply_levels_detached(std::string_view app_id, bool keep_result,
                                     const core::AppLevels& plan) override;
  core::AudioResult<core::RestoreOutcome> restore_levels(std::string_view app_id,
                                                         const core::AppLevels& saved) override;

 private:
  template <class Answer, class Make>
  core::AudioResult<Answer> ask(Make make);

  ContextRef ctx_;
  base::Sender<VolumeRequest> requests_;
  std::shared_ptr<PendingResult> pending_;
  base::JoinHandle thread_;
};

// Starts "quorel-app-volume"; internal when the thread cannot be spawned, and the caller hands the
// engine core::NoAppVolume instead. It sends no start report: every failure shows in the answers.
std::expected<std::shared_ptr<AppVolumeThread>, ErrorCode> start_app_volume(ContextRef ctx);

}  // namespace quorel::audio
