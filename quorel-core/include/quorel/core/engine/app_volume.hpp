#pragma once
// The listened application turned down while its translation plays, and back up when the
// translation falls quiet. Before the first change of an application's volume its prior levels go
// into the restore journal, so they can be given back even after a crash; entries an earlier run
// left are restored at start and at device refreshes. A volume the user changed meanwhile is left
// as the user set it. Engine thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorel/base/time.hpp"
#include "quorel/core/engine/volume_journal.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/core/services/store.hpp"

namespace quorel::core {

// The gain applied to the application: down in 150 ms while translation is heard, held 600 ms
// after the last of it, back up in 400 ms.
class DuckEnvelope {
 public:
  static constexpr base::Duration kRampDown = base::Duration::from_millis(150);
  static constexpr base::Duration kHold = base::Duration::from_millis(600);
  static constexpr base::Duration kRampUp = base::Duration::from_millis(400);

  explicit DuckEnvelope(std::uint8_t original_volume_percent = 25) {
    set_percent(original_volume_percent);
  }

  // The lowered level: the percent, at least 5, as a gain of at most 1.
  void set_percent(std::uint8_t percent);
  struct Gains {
    float gain;
    float target;
  };
  Gains step(base::Instant now, bool active);
  // Back to full level, with nothing heard.
  void reset();

  float lowered_level() const { return lowered_level_; }
  float gain() const { return gain_; }

 private:
  float lowered_level_ = 0.25f;
  float gain_ = 1.0f;
  float target_ = 1.0f;
  float ramp_from_ = 1.0f;
  base::OptInstant active_at_;
  base::OptInstant stepped_at_;
};

// The two services the state works through.
struct AppVolumeServices {
  AppVolume& volume;
  VolumeRestoreFile& journal;
};

struct AppVolumeStep {
  bool applied = false;  // a plan went out
  float gain = 1.0f;
  bool restored = false;  // the managed application was given its levels back
  std::optional<ErrorCode> code;
};

class AppVolumeState {
 public:
  // Plans go out again this often while the gain stays put.
  static constexpr base::Duration kResend = base::Duration::from_millis(250);
  // A change of the gain smaller than this waits for the resend.
  static constexpr float kPlanStep = 0.01f;

  explicit AppVolumeState(std::uint8_t original_volume_percent = 25)
      : duck_(original_volume_percent) {}

  // Each returns a code only when it differs from the last one reported here.

  // Reads the journal of the earlier run; entries of applications already journaled stay.
  std::optional<ErrorCode> load_journal(VolumeRestoreFile& journal);
  // Gives back the levels of journaled applications other than the managed one.
  std::optional<ErrorCode> restore_leftovers(const AppVolumeServices& s);
  // Once per frame while an application is listened with voice-over and the inbound direction
  // runs; `active`: its translation was audible in this frame.
  AppVolumeStep step(base::Instant now, std::optional<std::string_view> app, bool active,
                     const AppVolumeServices& s);
  // Ends the dip: the managed application gets its levels back.
  std::optional<ErrorCode> restore_current(const AppVolumeServices& s);
  // Drops the application's entries and saves the journal.
  std::optional<ErrorCode> forget(std::string_view app, VolumeRestoreFile& journal);

  void set_original_volume(std::uint8_t percent) { duck_.set_percent(percent); }

  // Nothing left to do: loaded, saved, and no entry but the managed application's.
  bool settled() const;
  const VolumeJournal& journal() const { return journal_; }
  bool journal_pending() const { return journal_pending_; }
  bool journal_dirty() const { return journal_dirty_; }
  std::optional<std::string_view> managed() const {
    return current_ ? std::optional<std::string_view>(current_->app_id) : std::nullopt;
  }
  bool cooling() const { return cooling_; }
  const DuckEnvelope& duck() const { return duck_; }

 private:
  std::optional<ErrorCode> report(std::optional<ErrorCode> code);
  std::optional<ErrorCode> save(VolumeRestoreFile& journal);
  void reset_envelope(bool cooling);
  const VolumeJournalEntry* entry_of(std::string_view app) const;
  void send_plan(float gain, base::Instant now, const AppVolumeServices& s, AppVolumeStep& out);

  VolumeJournal journal_;
  std::optional<VolumeJournalEntry> current_;
  bool applied_once_ = false;
  float last_applied_gain_ = 1.0f;
  bool has_previous_plan_ = false;
  base::OptInstant last_apply_at_;
  base::OptInstant last_activity_at_;
  DuckEnvelope duck_;
  bool cooling_ = false;
  bool journal_dirty_ = false;
  bool journal_pending_ = true;
  std::optional<ErrorCode> last_error_;
};

}  // namespace quorel::core
