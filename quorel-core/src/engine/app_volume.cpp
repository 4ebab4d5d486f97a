/*
 * Lowers an application's volume while there is activity and gives it back afterwards.
 * DuckEnvelope turns the activity flag into a ramped gain, and AppVolumeState::step applies that
 * gain to the levels read before the dip. Those levels go into a journal on disk before the first
 * change, so a later run can still restore them. An entry leaves the journal once its levels are
 * restored or the user is found to have changed them; until then restore_leftovers keeps trying.
 */
#include "quorel/core/engine/app_volume.hpp"

#include <algorithm>
#include <cmath>

namespace quorel::core {

namespace {

// The whole must not be zero; the callers test the ramp length first.
float ratio_of(base::Duration part, base::Duration whole) {
  return static_cast<float>(part.as_secs_f64() / whole.as_secs_f64());
}

AppLevels scaled(const AppLevels& prior, float gain) {
  AppLevels plan = prior;
  for (SessionLevel& s : plan.levels) s.level = std::clamp(s.level * gain, 0.0f, 1.0f);
  plan.default_level = std::clamp(plan.default_level * gain, 0.0f, 1.0f);
  return plan;
}

bool audible(const AppLevels& levels) {
  if (levels.default_level > 0.0f) return true;
  return std::any_of(levels.levels.begin(), levels.levels.end(),
                     [](const SessionLevel& s) { return s.level > 0.0f; });
}

}  // namespace

// ---- the envelope ----------------------------------------------------------------------------

void DuckEnvelope::set_percent(std::uint8_t percent) {
  // Kept between 5 and 100 percent: 0 gives 0.05 and 120 gives 1.0, so a dip never mutes
  // completely.
  lowered_level_ = std::min(static_cast<float>(std::max<std::uint8_t>(percent, 5)) / 100.0f, 1.0f);
}

DuckEnvelope::Gains DuckEnvelope::step(base::Instant now, bool active) {
  if (active) active_at_ = now;
  // The first step after a reset has no elapsed time, so it sets the target but does not move the
  // gain.
  const base::Duration dt = stepped_at_ ? since(now, *stepped_at_) : base::Duration{};
  stepped_at_ = now;

  // The lowered target outlasts the activity by kHold, which bridges short pauses.
  const float target = active_at_ && since(now, *active_at_) < kHold ? lowered_level_ : 1.0f;
  if (target != target_) {
    ramp_from_ = gain_;
    target_ = target;
  }
  // The span is at least the full depth, so a ramp that turns round midway keeps its usual speed.
  // With a lowered level of 0.2, going up from 0.6 still uses 0.8 and takes half of kRampUp.
  const float span = std::max(std::fabs(target_ - ramp_from_), 1.0f - lowered_level_);
  if (gain_ > target_) {
    // The gain stops exactly on the target, which lets callers compare it with 1 and with the
    // lowered level.
    gain_ = kRampDown.is_zero() ? target_ : std::max(gain_ - span * ratio_of(dt, kRampDown), target_);
  } else if (gain_ < target_) {
    gain_ = kRampUp.is_zero() ? target_ : std::min(gain_ + span * ratio_of(dt, kRampUp), target_);
  }
  return {gain_, target_};
}

void DuckEnvelope::reset() {
  gain_ = target_ = ramp_from_ = 1.0f;
  active_at_.reset();
  stepped_at_.reset();
}

// ---- the state -------------------------------------------------------------------------------

std::optional<ErrorCode> AppVolumeState::report(std::optional<ErrorCode> code) {
  // A code equal to the last one reported is swallowed, so a failure that repeats on each tick is
  // told once.
  if (!code || code == last_error_) return std::nullopt;
  last_error_ = code;
  return code;
}

std::optional<ErrorCode> AppVolumeState::save(VolumeRestoreFile& journal) {
  if (auto saved = journal.save(journal_); !saved) return saved.error();
  // A failed save leaves the flag set, and a later call writes the journal again.
  journal_dirty_ = false;
  return std::nullopt;
}

// With cooling set, step begins no new dip until activity has paused for kHold.
void AppVolumeState::reset_envelope(bool cooling) {
  duck_.reset();
  cooling_ = cooling;
}

// The pointer leads into journal_ and is good only until that vector changes.
const VolumeJournalEntry* AppVolumeState::entry_of(std::string_view app) const {
  const auto it = std::find_if(journal_.begin(), journal_.end(),
                               [&](const VolumeJournalEntry& e) { return e.app_id == app; });
  return it == journal_.end() ? nullptr : &*it;
}

bool AppVolumeState::settled() const {
  // Unsaved or still unread entries are work left to do, as is any entry other than that of the
  // application now managed.
  if (journal_dirty_ || journal_pending_) return false;
  return std::all_of(journal_.begin(), journal_.end(), [&](const VolumeJournalEntry& e) {
    return current_ && e.app_id == current_->app_id;
  });
}

std::optional<ErrorCode> AppVolumeState::load_journal(VolumeRestoreFile& journal) {
  auto loaded = journal.load();
  if (!loaded) return report(loaded.error());
  // Cleared only after a successful load, so a failed one is tried again.
  journal_pending_ = false;
  // What this run journaled already is the newer record of its application.
  for (VolumeJournalEntry& e : *loaded) {
    if (!entry_of(e.app_id)) journal_.push_back(std::move(e));
  }
  return std::nullopt;
}

std::optional<ErrorCode> AppVolumeState::restore_leftovers(const AppVolumeServices& s) {
  if (journal_pending_) {
    if (auto code = load_journal(s.journal); journal_pending_) return code;
  }
  std::optional<ErrorCode> first;
  std::vector<std::string> done;
  for (const VolumeJournalEntry& e : journal_) {
    // The managed application is meant to be lowered now; its entry stays until the dip ends.
    if (current_ && e.app_id == current_->app_id) continue;
    const auto restored = s.volume.restore_levels(e.app_id, e.levels);
    if (!restored) {
      if (!first) first = restored.error();
    } else if (*restored != RestoreOutcome::NoSession) {
      // Restored, or left alone because the user changed it: either way nothing is left to do,
      // and restoring it again later would overwrite the user's own setting.
      done.push_back(e.app_id);
    }
  }
  if (!done.empty()) {
    // Entries are removed after the loop, since erasing inside it would invalidate its iterators.
    std::erase_if(journal_, [&](const VolumeJournalEntry& e) {
      return std::find(done.begin(), done.end(), e.app_id) != done.end();
    });
    journal_dirty_ = true;
  }
  std::optional<ErrorCode> saved;
  if (journal_dirty_ && !journal_pending_) saved = save(s.journal);
  return report(first ? first : saved);
}

AppVolumeStep AppVolumeState::step(base::Instant now, std::optional<std::string_view> app,
                                   bool active, const AppVolumeServices& s) {
  AppVolumeStep out;
  const auto note = [&out](std::optional<ErrorCode> code) {
    if (!out.code) out.code = code;
  };
  // When the application changes or goes away, the old one gets its levels back before anything
  // else is decided.
  if (current_ && (!app || current_->app_id != *app)) note(restore_current(s));
  if (active) last_activity_at_ = now;
  if (cooling_) {
    // Activity during the wait prolongs it, so one long stretch of sound does not retry a failed
    // dip on every step.
    if (last_activity_at_ && since(now, *last_activity_at_) < DuckEnvelope::kHold) return out;
    cooling_ = false;
  }
  const DuckEnvelope::Gains g = duck_.step(now, active);
  out.gain = g.gain;
  if (g.gain >= 1.0f) {
    if (current_) {
      note(restore_current(s));
      out.restored = true;
    }
    return out;
  }
  if (!app) return out;

  if (!current_) {
    // A dip begins: the prior levels are journaled before anything changes.
    if (journal_pending_) {
      note(load_journal(s.journal));
      if (journal_pending_) {
        reset_envelope(true);
        out.gain = 1.0f;
        return out;
      }
    }
    AppLevels prior;
    // An entry left from an earlier dip holds the true prior levels; reading them now could take
    // the lowered ones for the originals.
    if (const VolumeJournalEntry* e = entry_of(*app)) {
      prior = e->levels;
    } else {
      auto read = s.volume.read_levels(*app);
      // A failed read, no levels at all, or levels that are all zero leave nothing to lower.
      if (!read || !*read || !audible(**read)) {
        if (!read) note(report(read.error()));
        reset_envelope(true);
        out.gain = 1.0f;
        return out;
      }
      prior = **read;
      journal_.push_back({std::string(*app), prior});
      if (auto failed = save(s.journal)) {
        // Never lowered without a record to give it back from.
        journal_.pop_back();
        reset_envelope(true);
        note(report(failed));
        out.gain = 1.0f;
        return out;
      }
    }
    current_ = VolumeJournalEntry{std::string(*app), std::move(prior)};
    applied_once_ = false;
    has_previous_plan_ = false;
    last_apply_at_.reset();
  }

  // Sends the first plan, then changes of at least kPlanStep, and also the arrival at the lowered
  // level, whose last bit may be smaller than that step.
  const bool needed = !applied_once_ ||
                      (g.gain <= duck_.lowered_level() && g.gain != last_applied_gain_) ||
                      std::fabs(g.gain - last_applied_gain_) >= kPlanStep;
  if (needed) {
    send_plan(g.gain, now, s, out);
  } else if (last_apply_at_ && since(now, *last_apply_at_) >= kResend) {
    send_plan(last_applied_gain_, now, s, out);
  }
  return out;
}

void AppVolumeState::send_plan(float gain, base::Instant now, const AppVolumeServices& s,
                               AppVolumeStep& out) {
  last_apply_at_ = now;
  const std::uint8_t result =
      s.volume.apply_levels_detached(current_->app_id, has_previous_plan_, scaled(current_->levels, gain));
  has_previous_plan_ = true;
  if (result < detached_outcome::kNoResult) {
    // The next step then counts as a first one and sends again.
    applied_once_ = false;
    if (!out.code) out.code = report(static_cast<ErrorCode>(result));
    return;
  }
  if (result == detached_outcome::kUserChanged) {
    // The user set the volume meanwhile: hands off, and nothing is given back over it.
    const std::string app = std::move(current_->app_id);
    current_.reset();
    applied_once_ = has_previous_plan_ = false;
    if (auto code = forget(app, s.journal); !out.code) out.code = code;
    reset_envelope(true);
    out.gain = 1.0f;
    return;
  }
  // Outcomes other than an error or a user change count as applied, but only kApplied clears
  // last_error_ and so lets the same error be reported again.
  applied_once_ = true;
  last_applied_gain_ = gain;
  out.applied = true;
  if (result == detached_outcome::kApplied) last_error_.reset();
}

std::optional<ErrorCode> AppVolumeState::restore_current(const AppVolumeServices& s) {
  reset_envelope(false);
  applied_once_ = false;
  has_previous_plan_ = false;
  if (!current_) {
    if (journal_dirty_ && !journal_pending_) return report(save(s.journal));
    return std::nullopt;
  }
  // Taken out first, so the application is no longer managed whatever the restore returns.
  const VolumeJournalEntry managed = std::move(*current_);
  current_.reset();
  const auto restored = s.volume.restore_levels(managed.app_id, managed.levels);
  if (!restored) return report(restored.error());  // the entry stays for a later try
  // No session exists to restore, so the journal entry stays for restore_leftovers.
  if (*restored == RestoreOutcome::NoSession) return std::nullopt;
  last_error_.reset();
  return forget(managed.app_id, s.journal);
}

std::optional<ErrorCode> AppVolumeState::forget(std::string_view app, VolumeRestoreFile& journal) {
  const bool removed = std::erase_if(journal_, [&](const VolumeJournalEntry& e) {
                         return e.app_id == app;
                       }) > 0;
  if (removed) journal_dirty_ = true;
  // Until the earlier journal is read, a save would write this run's entries without those still
  // on disk; the dirty flag remembers the removal.
  if (!journal_dirty_ || journal_pending_) return std::nullopt;
  return report(save(journal));
}

}  // namespace quorel::core
