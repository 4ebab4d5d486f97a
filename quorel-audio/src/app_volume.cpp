/*
 * Reads, sets and restores the session volumes of an application on one thread, which holds the
 * session objects. AppVolumeThread turns a call into a request on a channel and waits a limited
 * time for the reply; a detached apply is not waited for and leaves its outcome in PendingResult,
 * shared by both sides under a mutex, for a later detached call to collect. The worker records
 * what detached applies have set and compares it with what it reads, so it notices a volume moved
 * by the user and then leaves the application alone until a reset or a restore.
 */
#include "quorel/audio/app_volume.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "quorel/audio/apps.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/audio/identity.hpp"
#include "quorel/audio/processes.hpp"
#include "quorel/base/text.hpp"

namespace quorel::audio {

namespace ca = platform::coreaudio;
namespace outcome = core::detached_outcome;
using core::AppLevels;
using core::RestoreOutcome;
using core::SessionLevel;

// Decides which of two outcomes survives a merge: a change by the user outranks an error, an error
// outranks a missing session, and that outranks success. A byte that is none of the named outcomes
// ranks as an error.
int detached_outcome_rank(std::uint8_t o) {
  switch (o) {
    case outcome::kNoResult:
      return 0;
    case outcome::kApplied:
      return 1;
    case outcome::kNoSession:
      return 2;
    case outcome::kUserChanged:
      return 4;
    default:
      return 3;  // an ErrorCode
  }
}

// On equal ranks the later outcome wins, so of two errors the newer is kept. An earlier
// kUserChanged (4) survives a later kApplied (1).
std::uint8_t higher_ranked(std::uint8_t later, std::uint8_t earlier) {
  return detached_outcome_rank(earlier) > detached_outcome_rank(later) ? earlier : later;
}

namespace {

// A NaN on either side makes the comparison false, so an unreadable level does not pass for a
// change.
bool differs(float a, float b) { return std::fabs(a - b) > kUserChangeTolerance; }

// The pointer leads into `levels` and holds until that vector changes.
const SessionLevel* find_key(const std::vector<SessionLevel>& levels, std::string_view key) {
  const auto it = std::find_if(levels.begin(), levels.end(),
                               [&](const SessionLevel& l) { return l.key == key; });
  return it == levels.end() ? nullptr : &*it;
}

}  // namespace

bool changed_by_user(const AppLevels& read, const AppLevels& recorded) {
  if (!recorded.levels.empty()) {
    // Only keys on both sides are compared.
    return std::any_of(read.levels.begin(), read.levels.end(), [&](const SessionLevel& l) {
      const SessionLevel* r = find_key(recorded.levels, l.key);
      return r != nullptr && differs(l.level, r->level);
    });
  }
  if (read.levels.empty()) return differs(read.default_level, recorded.default_level);
  return std::any_of(read.levels.begin(), read.levels.end(), [&](const SessionLevel& l) {
    return differs(l.level, recorded.default_level);
  });
}

// Empties the slot even when it holds another application's outcome, which is then lost; there is
// one slot for all applications.
std::uint8_t PendingResult::take_for(std::string_view app_id) {
  std::lock_guard lock(mutex_);
  auto slot = std::exchange(slot_, std::nullopt);
  return slot && slot->first == app_id ? slot->second : outcome::kNoResult;
}

void PendingResult::clear_for(std::string_view app_id) {
  std::lock_guard lock(mutex_);
  if (slot_ && slot_->first == app_id) slot_.reset();
}

// Outcomes of the same application merge by rank, so a change by the user is not hidden by a later
// success. Another application's outcome is replaced.
void PendingResult::store(std::string_view app_id, std::uint8_t o) {
  std::lock_guard lock(mutex_);
  if (slot_ && slot_->first == app_id) {
    slot_->second = higher_ranked(o, slot_->second);
  } else {
    slot_.emplace(std::string(app_id), o);
  }
}

namespace {

namespace rq = volume_request;

// One session of the application, held by the volume thread.
struct AppSession {
  // Empty when the identifier is missing, blank or not valid text. Such a session gets the plan's
  // default level and leaves no entry in levels_set.
  std::optional<std::string> key;  // the session's instance identifier
  std::shared_ptr<ca::SimpleAudioVolume> volume;
};
using SessionSet = std::vector<AppSession>;

struct ApplyResult {
  std::vector<SessionLevel> levels_set;  // the first level set for each key
  // Counts sessions without a key too, so it can be above zero while levels_set is empty.
  std::size_t sessions_set = 0;
  bool failed = false;  // some session could not be set
};

// The session when it belongs to the application: not expired, its process still running the
// application's executable, and no identifier that names another file.
std::optional<AppSession> app_session(pr::ProcessTable& processes, std::string_view app_id,
                                      ca::AudioSessionControl& session) {
  const auto state = session.get_state();
  if (!state || *state == ca::SessionState::Expired) return std::nullopt;
  const auto pid = session.get_process_id();
  if (!pid || *pid == 0) return std::nullopt;
  {
    auto live = open_live_process(processes, *pid);
    if (!live || !live->image_path || normalize_identity(*live->image_path) != app_id) {
      return std::nullopt;
    }
    // Rejects on a definite mismatch alone: an identifier that cannot be read, or that yields no
    // identity, lets the session pass.
    if (const auto id = valid_text(session.get_session_identifier())) {
      const auto identity = identity_from_session_id(*id);
      if (identity && !same_file_name(*identity, *live->image_path)) return std::nullopt;
    }
  }
  AppSession out;
  if (auto key = valid_text(session.get_session_instance_identifier()); key && !key->empty()) {
    out.key = base::utf16_to_utf8_lossy(*key);
  }
  auto volume = present(session.get_simple_audio_volume());
  if (!volume) return std::nullopt;
  out.volume = std::move(*volume);
  return out;
}

// Goes through the active playback endpoints, as an application may have sessions on several.
// Finding none of its sessions is a success with an empty set.
std::expected<SessionSet, ErrorCode> app_sessions(const AudioContext& ctx,
                                                  std::string_view app_id) {
  auto enumerator = create_enumerator(*ctx.system);
  if (!enumerator) return std::unexpected(enumerator.error());
  auto endpoints = present(
      (*enumerator)->enum_audio_endpoints(ca::DataFlow::Render, ca::kDeviceStateActive));
  if (!endpoints) return std::unexpected(ErrorCode::AppVolumeUnavailable);
  SessionSet set;
  for_each_session(**endpoints, [&](std::shared_ptr<ca::AudioSessionControl> session) {
    if (auto s = app_session(*ctx.processes, app_id, *session)) set.push_back(std::move(*s));
  });
  return set;
}

// Gives nothing for an empty set, and fails as a whole if one level cannot be read. The default is
// the loudest session, and sessions sharing a key keep their loudest level: a at 0.2, a at 0.5 and
// a session without key at 0.8 give a 0.5 and default 0.8.
std::expected<std::optional<AppLevels>, ErrorCode> read_session_levels(const SessionSet& set) {
  if (set.empty()) return std::optional<AppLevels>();
  AppLevels levels;
  levels.default_level = 0.0f;
  for (const AppSession& s : set) {
    const auto level = s.volume->get_master_volume();
    if (!level) return std::unexpected(ErrorCode::AppVolumeUnavailable);
    // A NaN is kept out of the default, which stays 0 if no session gives a number. Under a key it
    // is stored, but gives way to the first number read for that key.
    if (!std::isnan(*level)) levels.default_level = std::max(levels.default_level, *level);
    if (!s.key) continue;
    auto it = std::find_if(levels.levels.begin(), levels.levels.end(),
                           [&](const SessionLevel& l) { return l.key == *s.key; });
    if (it == levels.levels.end()) {
      levels.levels.push_back({*s.key, *level});
    } else if (!std::isnan(*level) && (std::isnan(it->level) || *level > it->level)) {
      it->level = *level;
    }
  }
  levels.default_level = std::clamp(levels.default_level, 0.0f, 1.0f);
  return levels;
}

// With a planned at 0.4 and a default of 1.3, a gets 0.4 and the other sessions 1.0. A session
// that cannot be set does not stop the rest; it marks the result as failed.
ApplyResult apply_session_levels(const SessionSet& set, const AppLevels& plan) {
  ApplyResult result;
  for (const AppSession& s : set) {
    const SessionLevel* planned = s.key ? find_key(plan.levels, *s.key) : nullptr;
    float target = planned != nullptr ? planned->level : plan.default_level;
    if (target < 0.0f) target = 0.0f;
    if (target > 1.0f) target = 1.0f;
    if (ca::failed(s.volume->set_master_volume(target, nullptr))) {
      result.failed = true;
      continue;
    }
    ++result.sessions_set;
    // The clamped target is noted, not the planned level: a noted 1.3 would later differ from the
    // 1.0 read back and look like a change by the user. Sessions with one key share one target, so
    // the first that was set stands for them.
    if (s.key && find_key(result.levels_set, *s.key) == nullptr) {
      result.levels_set.push_back({*s.key, target});
    }
  }
  return result;
}

// The user has moved the volume by hand: leave the application alone.
struct UserChanged {};
using Applied = std::variant<AppLevels, UserChanged>;

// The state of "quorel-app-volume"; it owns every session object of the service.
class VolumeWorker {
 public:
  // Without COM the worker still runs and answers Internal, so callers get a reply instead of
  // waiting for the time limit.
  VolumeWorker(const AudioContext& ctx, PendingResult& pending, bool com_ready)
      : ctx_(ctx), pending_(pending), com_ready_(com_ready) {}

  void serve(rq::Read& r) {
    if (!com_ready_) {
      r.reply.send(std::unexpected(ErrorCode::Internal));
      return;
    }
    // Dropping the cache forces a new enumeration, so a read sees the sessions of this moment. The
    // set found stays cached for detached applies that follow.
    cache_ = Cache{};
    r.reply.send(cached_app_sessions(r.app_id));
  }

  // A direct apply neither checks for a change by the user nor touches applied_. The lambda is
  // called on the spot so that whichever return it takes becomes the reply. One failing session
  // makes the reply an error even though others were set.
  void serve(rq::Apply& r) {
    r.reply.send([&]() -> core::AudioResult<std::uint8_t> {
      if (!com_ready_) return std::unexpected(ErrorCode::Internal);
      const SessionSet* set = enumerate(r.app_id);
      if (set == nullptr) return std::unexpected(enumeration_error_);
      const ApplyResult result = apply_session_levels(*set, r.plan);
      if (result.failed) return std::unexpected(ErrorCode::AppVolumeUnavailable);
      // 1 when at least one session was set, 0 when the application had none.
      return std::uint8_t{result.sessions_set > 0 ? std::uint8_t{1} : std::uint8_t{0}};
    }());
  }

  // `more` are the requests waiting behind this one: detached applies for the same application
  // are merged into it, and the first other request is handed back to be served next.
  std::optional<VolumeRequest> serve(rq::ApplyDetached& r, base::Receiver<VolumeRequest>& more) {
    // Of several waiting plans the newest alone is applied, but a reset asked for by any of them
    // holds. Waiting behind P1: P2 with reset, P3, then a Read. P3 is applied with a reset, and
    // the Read is handed back so that it keeps its place.
    std::optional<VolumeRequest> next;
    while (auto waiting = more.try_recv()) {
      auto* same = std::get_if<rq::ApplyDetached>(&*waiting);
      if (same == nullptr || same->app_id != r.app_id) {
        next = std::move(*waiting);
        break;
      }
      r.plan = std::move(same->plan);
      r.reset = r.reset || same->reset;
    }
    // An older apply may have stored its outcome after the caller emptied the slot, so it is
    // cleared here as well. With the record gone, a change by the user no longer holds back this
    // plan.
    if (r.reset) {
      pending_.clear_for(r.app_id);
      applied_.erase(r.app_id);
    }
    pending_.store(r.app_id, detached_outcome(r.app_id, r.plan));
    return next;
  }

  void serve(rq::Restore& r) {
    r.reply.send(restore(r.app_id, r.saved));
  }

 private:
  // Works in a fixed order: a known change by the user ends it at once, then the current levels
  // are read and compared with the record, and then the plan is set. Setting first would overwrite
  // the very levels that show the change.
  std::uint8_t detached_outcome(const std::string& app_id, const AppLevels& plan) {
    if (!com_ready_) return core::to_byte(ErrorCode::Internal);
    const auto entry = applied_.find(app_id);
    if (entry != applied_.end() && std::holds_alternative<UserChanged>(entry->second)) {
      return outcome::kUserChanged;
    }
    const auto current = cached_app_sessions(app_id);
    if (!current) return core::to_byte(current.error());
    if (!*current) return outcome::kNoSession;
    // The entry can be read as AppLevels because UserChanged has returned above. From here on the
    // application is left alone, even if the user moves the volume back.
    if (entry != applied_.end() && changed_by_user(**current, std::get<AppLevels>(entry->second))) {
      entry->second = UserChanged{};
      return outcome::kUserChanged;
    }
    // A cached session may have gone away since it was enumerated, so a failure gets one second
    // try. The outcome is that of the second try, while levels set by the first are already in the
    // record.
    auto result = apply_app_levels(app_id, plan);
    if (!result || result->failed) {
      cache_ = Cache{};  // once more, on a fresh enumeration
      result = apply_app_levels(app_id, plan);
    }
    if (!result) return core::to_byte(result.error());
    if (result->failed) return core::to_byte(ErrorCode::AppVolumeUnavailable);
    return result->sessions_set > 0 ? outcome::kApplied : outcome::kNoSession;
  }

  core::AudioResult<RestoreOutcome> restore(const std::string& app_id, const AppLevels& saved) {
    // Restoring ends the series, so an outcome still waiting must not reach the next one.
    pending_.clear_for(app_id);
    if (!com_ready_) return std::unexpected(ErrorCode::Internal);
    std::optional<AppLevels> recorded;
    if (const auto entry = applied_.find(app_id); entry != applied_.end()) {
      const bool user_changed = std::holds_alternative<UserChanged>(entry->second);
      // Taken out before the entry is erased. The record goes whatever the restore comes to, so a
      // second restore has nothing to compare with and sets the saved levels.
      if (!user_changed) recorded = std::move(std::get<AppLevels>(entry->second));
      applied_.erase(entry);
      if (user_changed) return RestoreOutcome::LeftAlone;
    }
    // Enumerated anew, not taken from the cache, so that sessions created a moment ago are
    // restored too.
    const SessionSet* set = enumerate(app_id);
    if (set == nullptr) return std::unexpected(enumeration_error_);
    const auto levels = read_session_levels(*set);
    if (!levels) return std::unexpected(levels.error());
    if (!*levels) return RestoreOutcome::NoSession;
    // Without a record of this run (saved by an earlier one) there is nothing to compare with.
    if (recorded && changed_by_user(**levels, *recorded)) return RestoreOutcome::LeftAlone;
    const ApplyResult result = apply_session_levels(*set, saved);
    if (result.failed) return std::unexpected(ErrorCode::AppVolumeUnavailable);
    return result.sessions_set > 0 ? RestoreOutcome::Restored : RestoreOutcome::NoSession;
  }

  // Enumerates afresh and caches the set; null (with the code in enumeration_error_) on failure.
  const SessionSet* enumerate(std::string_view app_id) {
    // Emptied first, so a failed enumeration leaves no old set to be used. The pointer returned
    // leads into cache_ and holds until cache_ is next assigned.
    cache_ = Cache{};
    auto set = app_sessions(ctx_, app_id);
    if (!set) {
      enumeration_error_ = set.error();
      return nullptr;
    }
    cache_ = Cache{std::string(app_id), std::move(*set), now(), true};
    return &cache_.sessions;
  }

  const SessionSet* fresh_cache(std::string_view app_id) const {
    if (!cache_.valid || cache_.app_id != app_id) return nullptr;
    // A reading earlier than the stored time counts as fresh too.
    if (since(now(), cache_.at) >= kSessionCacheFresh) return nullptr;
    return &cache_.sessions;
  }

  // The cache holds sessions, not levels: the levels are read from them at each call. If that
  // fails, one new enumeration is tried. An empty set is cached as well, so a session that appears
  // is noticed once the set is no longer fresh.
  std::expected<std::optional<AppLevels>, ErrorCode> cached_app_sessions(std::string_view app_id) {
    if (const SessionSet* set = fresh_cache(app_id)) {
      if (auto levels = read_session_levels(*set)) return levels;
    }
    const SessionSet* set = enumerate(app_id);
    if (set == nullptr) return std::unexpected(enumeration_error_);
    return read_session_levels(*set);
  }

  std::expected<ApplyResult, ErrorCode> apply_app_levels(const std::string& app_id,
                                                         const AppLevels& plan) {
    const SessionSet* set = fresh_cache(app_id);  // keeps its original time
    if (set == nullptr) set = enumerate(app_id);
    if (set == nullptr) return std::unexpected(enumeration_error_);
    ApplyResult result = apply_session_levels(*set, plan);
    // Nothing was set, so an existing record still describes the sessions.
    if (result.sessions_set == 0) return result;
    const auto entry = applied_.find(app_id);
    AppLevels* record = entry == applied_.end() ? nullptr : std::get_if<AppLevels>(&entry->second);
    // Example: the record has a and b at 0.5, the plan wants 0.4 for both, and b fails. The record
    // becomes a 0.4 and b 0.5, which is what the sessions really have; replacing it with the plan
    // would make b look moved by the user.
    if (record != nullptr && result.failed) {
      // What was set now joins what was set before.
      record->default_level = plan.default_level;
      for (const SessionLevel& l : result.levels_set) {
        auto it = std::find_if(record->levels.begin(), record->levels.end(),
                               [&](const SessionLevel& r) { return r.key == l.key; });
        if (it == record->levels.end()) {
          record->levels.push_back(l);
        } else {
          it->level = l.level;
        }
      }
    } else if (!result.failed || !result.levels_set.empty()) {
      applied_.insert_or_assign(app_id, AppLevels{result.levels_set, plan.default_level});
    }
    return result;
  }

  base::Instant now() const { return ctx_.clock->elapsed(); }

  // A plain member with a flag: g++ 12 misreads an optional of it as used uninitialised.
  struct Cache {
    // One application at a time; a request for another drops this set when it enumerates.
    std::string app_id;
    SessionSet sessions;
    base::Instant at;
    bool valid = false;
  };

  const AudioContext& ctx_;
  PendingResult& pending_;
  const bool com_ready_;
  Cache cache_;
  // An application has no entry until a detached apply has set one of its sessions, and loses it
  // on a reset or a restore.
  std::map<std::string, Applied, std::less<>> applied_;
  // Meaningful right after enumerate() has returned null.
  ErrorCode enumeration_error_ = ErrorCode::Internal;
};

void run_app_volume(const AudioContext& ctx, base::Receiver<VolumeRequest>& requests,
                    PendingResult& pending) {
  ComScope com(*ctx.system);
  VolumeWorker worker(ctx, pending, static_cast<bool>(com));  // released before COM is left
  // A request handed back by a merged apply was already taken from the channel, so it is served
  // before the next receive to keep the order of posting.
  std::optional<VolumeRequest> next;
  for (;;) {
    VolumeRequest request;
    if (next) {
      request = std::move(*next);
      next.reset();
    } else {
      auto received = requests.recv_until(*ctx.clock, base::Duration::max());
      if (!received) return;
      request = std::move(*received);
    }
    // Checked for a handed-back request as well, since a Stop can be what ended a merge. Requests
    // behind it are not served.
    if (std::holds_alternative<rq::Stop>(request)) return;
    std::visit(
        [&](auto& r) {
          using R = std::decay_t<decltype(r)>;
          // A detached apply alone gets the channel, because it may take further requests from it.
          if constexpr (std::is_same_v<R, rq::ApplyDetached>) {
            next = worker.serve(r, requests);
          } else if constexpr (!std::is_same_v<R, rq::Stop>) {
            worker.serve(r);
          }
        },
        request);
  }
}

}  // namespace

// `make` builds the request around the reply's sending end. A thread that has ended and a reply
// that comes too late give the same code, so after an error a change of volume may still take
// effect.
template <class Answer, class Make>
core::AudioResult<Answer> AppVolumeThread::ask(Make make) {
  auto [reply, answer] = base::oneshot<core::AudioResult<Answer>>();
  VolumeRequest request = make(std::move(reply));
  if (requests_.try_send(std::move(request)) != base::SendStatus::Ok) {
    return std::unexpected(ErrorCode::AppVolumeUnavailable);
  }
  const base::Clock& clock = *ctx_->clock;
  // The thread still serves a request whose caller gave up; its reply is then dropped.
  auto got = answer.recv_until(clock, clock.elapsed() + kVolumeReplyTimeout);
  if (!got) return std::unexpected(ErrorCode::AppVolumeUnavailable);
  return std::move(*got);
}

// Stop queues up behind the requests already posted, so the join waits until those are served. If
// the thread has already ended, the post fails and the join has nothing to wait for.
AppVolumeThread::~AppVolumeThread() {
  (void)requests_.try_send(VolumeRequest(rq::Stop{}));
  (void)thread_.join();
}

core::AudioResult<std::optional<AppLevels>> AppVolumeThread::read_levels(std::string_view app_id) {
  return ask<std::optional<AppLevels>>([&](auto reply) {
    return VolumeRequest(rq::Read{std::string(app_id), std::move(reply)});
  });
}

core::AudioResult<std::uint8_t> AppVolumeThread::apply_levels(std::string_view app_id,
                                                              const AppLevels& plan) {
  return ask<std::uint8_t>([&](auto reply) {
    return VolumeRequest(rq::Apply{std::string(app_id), plan, std::move(reply)});
  });
}

core::AudioResult<RestoreOutcome> AppVolumeThread::restore_levels(std::string_view app_id,
                                                                  const AppLevels& saved) {
  return ask<RestoreOutcome>([&](auto reply) {
    return VolumeRequest(rq::Restore{std::string(app_id), saved, std::move(reply)});
  });
}

// Reports the outcome of earlier detached applies, and that of this one if the thread is quick
// enough; otherwise the next call collects it. Without keep_result a new series starts: the old
// outcome is discarded, the thread is told to reset, and kNoResult is returned.
std::uint8_t AppVolumeThread::apply_levels_detached(std::string_view app_id, bool keep_result,
                                                    const AppLevels& plan) {
  // Taken before the post, so that what is found in the slot afterwards was stored since. If the
  // first take gives kApplied and the second kNoResult, the higher rank returns kApplied.
  const std::uint8_t earlier = pending_->take_for(app_id);
  // A series the user took over stays hands-off without troubling the thread.
  if (keep_result && earlier == outcome::kUserChanged) return outcome::kUserChanged;
  VolumeRequest request(rq::ApplyDetached{std::string(app_id), plan, !keep_result});
  if (requests_.try_send(std::move(request)) != base::SendStatus::Ok) {
    return core::to_byte(ErrorCode::AppVolumeUnavailable);
  }
  if (!keep_result) return outcome::kNoResult;
  return higher_ranked(pending_->take_for(app_id), earlier);
}

// Does not wait for the thread to set up COM; if that fails, the first requests are answered with
// Internal.
std::expected<std::shared_ptr<AppVolumeThread>, ErrorCode> start_app_volume(ContextRef ctx) {
  auto [requests, inbox] = base::channel<VolumeRequest>();
  auto pending = std::make_shared<PendingResult>();
  auto receiver = std::make_shared<base::Receiver<VolumeRequest>>(std::move(inbox));
  // The context and the pending result are captured by value, so they live as long as the thread
  // needs them.
  auto thread = base::spawn(std::string(kAppVolumeThreadName), 0, [ctx, receiver, pending] {
    // The channel's receiving end goes with the thread: a post after the end fails at once.
    base::Receiver<VolumeRequest> requests = std::move(*receiver);
    run_app_volume(*ctx, requests, *pending);
  });
  if (!thread) return std::unexpected(ErrorCode::Internal);
  return std::make_shared<AppVolumeThread>(std::move(ctx), std::move(requests),
                                           std::move(pending), std::move(*thread));
}

}  // namespace quorel::audio
