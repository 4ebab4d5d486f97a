/*
 * Carries one offered update from lookup to installer start and publishes its status on the way.
 * check_step() stores the offer, install() hands it to a worker thread that runs install_steps(),
 * and the scheduler loop repeats check_step() at an interval chosen by the last result. Offer and
 * status sit in a State guarded by one mutex, which is not held during lookup, download or
 * installation. The worker shares ownership of that State, so it does not depend on the
 * UpdateService outliving it.
 */
#include "quorel/desktop/updates/service.hpp"

#include <mutex>
#include <source_location>

#include "quorel/base/json.hpp"
#include "quorel/base/log.hpp"
#include "quorel/base/panic.hpp"
#include "quorel/base/thread.hpp"
#include "quorel/desktop/cable_setup/service.hpp"

namespace quorel::desktop::updates {
namespace log = base::log;

std::string_view update_error_code(UpdateError e) {
  switch (e) {
    case UpdateError::Unreachable:
      return "update_unreachable";
    case UpdateError::Untrusted:
      return "update_untrusted";
    case UpdateError::Failed:
      return "update_failed";
    case UpdateError::Blocked:
      return "update_blocked";
    case UpdateError::NoOffer:
      return "update_no_offer";
    case UpdateError::Busy:
      return "update_busy";
  }
  // Reached only by a value outside the enum, as each listed case returns.
  return "update_failed";
}

std::string_view update_stage_name(UpdateStage s) {
  switch (s) {
    case UpdateStage::Available:
      return "available";
    case UpdateStage::Downloading:
      return "downloading";
    case UpdateStage::Installing:
      return "installing";
    case UpdateStage::None:
      break;
  }
  return "none";
}

// All six keys are written every time; an absent version, progress or error becomes null rather
// than a missing key.
std::string update_status_json(const UpdateStatus& s) {
  base::json::OrderedJson j = base::json::OrderedJson::object();
  j["supported"] = s.supported;
  j["stage"] = update_stage_name(s.stage);
  j["version"] = s.version ? base::json::OrderedJson(*s.version) : nullptr;
  j["progress"] = s.progress ? base::json::OrderedJson(*s.progress) : nullptr;
  j["postponed"] = s.postponed;
  j["error"] = s.error ? base::json::OrderedJson(update_error_code(*s.error)) : nullptr;
  return base::json::to_compact_text(j);
}

// False means that no thread was started and body will not run. Nobody joins the thread, so body
// must own or share whatever it uses, as the lambda in install() does.
bool start_detached(std::string name, std::function<void()> body) {
  auto handle = base::spawn(std::move(name), base::kStack2MiB, std::move(body));
  if (!handle) return false;
  handle->detach();
  return true;
}

// The publisher is called with mutex held, so statuses go out in the order they were set. It must
// not call back into the service: status(), for one, would lock the same non-recursive mutex
// again.
struct UpdateService::State {
  explicit State(UpdateServiceParts p) : parts(std::move(p)) { status.supported = parts.supported; }

  UpdateServiceParts parts;
  std::mutex mutex;
  UpdateStatus status;
  std::shared_ptr<OfferedUpdate> offer;
};

namespace {

using State = UpdateService::State;

// While this holds, check_step() and install() answer Busy, so the offer being installed is not
// replaced and no second worker starts.
bool running(UpdateStage s) {
  return s == UpdateStage::Downloading || s == UpdateStage::Installing;
}

// Takes the mutex itself, so callers must not hold it. The stage goes back to Available and the
// offer is kept, so install() can be tried again.
void record_failure(State& state, UpdateError error) {
  log::warn(kServiceTarget, "updates: not installed ({})", update_error_code(error));
  std::lock_guard lock(state.mutex);
  state.status.stage = UpdateStage::Available;
  state.status.progress.reset();
  state.status.error = error;
  state.parts.publisher(state.status);
}

void update_progress(State& state, std::uint64_t received, std::optional<std::uint64_t> total) {
  std::optional<std::uint8_t> progress;
  // Whole percent, rounded down and capped at 100: 50 of 200 bytes gives 5000 / 200 = 25. A
  // missing or zero total leaves progress empty, which also avoids dividing by zero. A product
  // that would overflow is replaced by UINT64_MAX.
  if (total && *total > 0) {
    const std::uint64_t scaled = received > UINT64_MAX / 100 ? UINT64_MAX : received * 100;
    progress = static_cast<std::uint8_t>(std::min<std::uint64_t>(100, scaled / *total));
  }
  std::lock_guard lock(state.mutex);
  // Pieces that do not move the percentage publish nothing, so a download with a known total does
  // not send a status for every piece.
  if (progress == state.status.progress) return;
  state.status.progress = progress;
  state.parts.publisher(state.status);
}

void install_steps(State& state, OfferedUpdate& offer) {
  const std::string version = offer.version();
  log::info(kServiceTarget, "updates: downloading {}", version);
  auto bytes = offer.download([&state](std::uint64_t received, std::optional<std::uint64_t> total) {
    update_progress(state, received, total);
  });
  if (!bytes) {
    record_failure(state, bytes.error());
    return;
  }
  {
    std::lock_guard lock(state.mutex);
    state.status.stage = UpdateStage::Installing;
    state.status.progress.reset();
    state.parts.publisher(state.status);
  }
  // Asked again because a download takes time, and a translation or recording may have begun since
  // install() asked. Blocked leaves the offer in place for a later try, which downloads afresh.
  if (state.parts.busy()) {
    bytes->clear();
    record_failure(state, UpdateError::Blocked);
    return;
  }
  log::info(kServiceTarget, "updates: installing {}", version);
  // Success leaves the stage at Installing, as the process is expected to exit; only a failure
  // brings it back to Available.
  if (auto done = offer.install(std::move(*bytes)); !done) record_failure(state, done.error());
}

// "quorel-update-install". A fault anywhere ends the attempt like any failed one, so that the
// stage never stays downloading or installing (which would hold off quitting and every start).
void install_thread(const std::shared_ptr<State>& state,
                    const std::shared_ptr<OfferedUpdate>& offer) {
  try {
    install_steps(*state, *offer);
  } catch (...) {
    base::report_caught(std::current_exception(), std::source_location::current());
    record_failure(*state, UpdateError::Failed);
  }
}

}  // namespace

UpdateService::UpdateService(UpdateServiceParts parts)
    : state_(std::make_shared<State>(std::move(parts))) {}

UpdateStatus UpdateService::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

std::expected<void, UpdateError> UpdateService::check_step() {
  State& st = *state_;
  {
    std::lock_guard lock(st.mutex);
    if (running(st.status.stage)) return std::unexpected(UpdateError::Busy);
  }
  // Runs without the mutex, so status() and install() do not wait for the network.
  auto found = st.parts.source->check();
  if (!found) {
    log::info(kServiceTarget, "updates: not looked up ({})", update_error_code(found.error()));
    return std::unexpected(found.error());
  }
  std::lock_guard lock(st.mutex);
  // An install may have begun during the lookup; its offer and stage must not be overwritten, so
  // the result is dropped.
  if (running(st.status.stage)) return std::unexpected(UpdateError::Busy);
  st.offer = *found;
  std::optional<std::string> version;
  if (st.offer) version = st.offer->version();
  // Finding the same version again publishes nothing and keeps postponed and error. A postponed
  // "1.4.0" stays postponed when found again, while "1.5.0" clears the flag. If the offer is gone,
  // the version differs from the stored one and the stage becomes None.
  if (version == st.status.version) return {};
  if (version) log::info(kServiceTarget, "updates: {} available", *version);
  st.status.stage = version ? UpdateStage::Available : UpdateStage::None;
  st.status.version = std::move(version);
  st.status.postponed = false;
  st.status.error.reset();
  st.parts.publisher(st.status);
  return {};
}

std::expected<void, UpdateError> UpdateService::install() {
  State& st = *state_;
  std::shared_ptr<OfferedUpdate> offer;
  {
    std::lock_guard lock(st.mutex);
    if (running(st.status.stage)) return std::unexpected(UpdateError::Busy);
    if (!st.offer) return std::unexpected(UpdateError::NoOffer);
    // Called with the mutex held, so busy(), like the publisher, must not call back into the
    // service.
    if (st.parts.busy()) return std::unexpected(UpdateError::Blocked);
    st.status.progress.reset();
    st.status.postponed = false;
    // Set under the same lock as the checks above, before the thread exists, so a second call
    // arriving now gets Busy.
    st.status.stage = UpdateStage::Downloading;
    st.status.error.reset();
    st.parts.publisher(st.status);
    offer = st.offer;
  }
  if (!st.parts.start_thread("quorel-update-install",
                             [state = state_, offer] { install_thread(state, offer); })) {
    // The stage already says Downloading; without this it would stay there with no worker to move
    // it on.
    record_failure(UpdateError::Failed);
    return std::unexpected(UpdateError::Failed);
  }
  return {};
}

void UpdateService::record_failure(UpdateError error) { updates::record_failure(*state_, error); }

void UpdateService::postpone() {
  std::lock_guard lock(state_->mutex);
  // Only an offer that is waiting can be postponed; in any other stage the call does nothing. The
  // flag falls again when install() starts or another version is found.
  if (state_->status.stage != UpdateStage::Available) return;
  state_->status.postponed = true;
  state_->parts.publisher(state_->status);
}

void UpdateService::update_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  updates::update_progress(*state_, received, total);
}

// A recording counts as busy in any state but None, and also while it is being saved. A null cable
// means that there is no cable work to wait for.
bool update_is_busy(const core::EngineSnapshot& s, const cable_setup::CableSetup* cable) {
  if (s.translation_enabled || s.mode == core::EngineMode::TryVoice || s.recording.saving ||
      s.recording.state != core::RecordingState::None) {
    return true;
  }
  return cable != nullptr && cable->busy();
}

void scheduler_pass(SchedulerState& state, base::Instant now, bool check_updates,
                    UpdateService& service) {
  if (!check_updates) return;
  // With no lookup recorded yet, the first pass that is allowed to check does so at once.
  if (state.last && base::since(now, *state.last) < state.interval) return;
  const auto result = service.check_step();
  // Busy leaves last and interval alone, so the next pass tries again instead of waiting out a
  // whole interval.
  if (!result && result.error() == UpdateError::Busy) return;
  state.last = now;
  state.interval =
      !result && result.error() == UpdateError::Unreachable ? kUnreachableInterval : kCheckInterval;
}

void update_scheduler_loop(UpdateService& service, const base::Clock& clock,
                           const std::function<bool()>& check_updates,
                           const std::function<bool()>& stop) {
  SchedulerState state;
  // stop is asked only between passes, so a lookup under way finishes first. check_updates is
  // asked anew on each pass, so switching the setting takes effect without a restart.
  while (!stop()) {
    scheduler_pass(state, clock.elapsed(), check_updates(), service);
    clock.sleep_for(kPassPeriod);
  }
}

}  // namespace quorel::desktop::updates
