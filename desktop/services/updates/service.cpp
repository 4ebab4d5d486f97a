#include "quorel/desktop/updates/service.hpp"

#include "quorel/base/json.hpp"
#include "quorel/base/log.hpp"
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

bool start_detached(std::string name, std::function<void()> body) {
  auto handle = base::spawn(std::move(name), base::kStack2MiB, std::move(body));
  if (!handle) return false;
  handle->detach();
  return true;
}

UpdateService::UpdateService(UpdateServiceParts parts) : parts_(std::move(parts)) {
  status_.supported = parts_.supported;
}

UpdateStatus UpdateService::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

namespace {
bool running(UpdateStage s) {
  return s == UpdateStage::Downloading || s == UpdateStage::Installing;
}
}  // namespace

std::expected<void, UpdateError> UpdateService::check_step() {
  {
    std::lock_guard lock(mutex_);
    if (running(status_.stage)) return std::unexpected(UpdateError::Busy);
  }
  auto found = parts_.source->check();
  if (!found) {
    log::info(kServiceTarget, "updates: not looked up ({})", update_error_code(found.error()));
    return std::unexpected(found.error());
  }
  std::lock_guard lock(mutex_);
  if (running(status_.stage)) return std::unexpected(UpdateError::Busy);
  offer_ = *found;
  std::optional<std::string> version;
  if (offer_) version = offer_->version();
  if (version == status_.version) return {};
  if (version) log::info(kServiceTarget, "updates: {} available", *version);
  status_.stage = version ? UpdateStage::Available : UpdateStage::None;
  status_.version = std::move(version);
  status_.postponed = false;
  status_.error.reset();
  parts_.publisher(status_);
  return {};
}

std::expected<void, UpdateError> UpdateService::install() {
  std::shared_ptr<OfferedUpdate> offer;
  {
    std::lock_guard lock(mutex_);
    if (running(status_.stage)) return std::unexpected(UpdateError::Busy);
    if (!offer_) return std::unexpected(UpdateError::NoOffer);
    if (parts_.busy()) return std::unexpected(UpdateError::Blocked);
    status_.progress.reset();
    status_.postponed = false;
    status_.stage = UpdateStage::Downloading;
    status_.error.reset();
    parts_.publisher(status_);
    offer = offer_;
  }
  if (!parts_.start_thread("quorel-update-install", [this, offer] { install_thread(offer); })) {
    record_failure(UpdateError::Failed);
    return std::unexpected(UpdateError::Failed);
  }
  return {};
}

void UpdateService::install_thread(std::shared_ptr<OfferedUpdate> offer) {
  const std::string version = offer->version();
  log::info(kServiceTarget, "updates: downloading {}", version);
  auto bytes = offer->download([this](std::uint64_t received, std::optional<std::uint64_t> total) {
    update_progress(received, total);
  });
  if (!bytes) {
    record_failure(bytes.error());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    status_.stage = UpdateStage::Installing;
    status_.progress.reset();
    parts_.publisher(status_);
  }
  if (parts_.busy()) {
    bytes->clear();
    record_failure(UpdateError::Blocked);
    return;
  }
  log::info(kServiceTarget, "updates: installing {}", version);
  if (auto done = offer->install(std::move(*bytes)); !done) record_failure(done.error());
}

void UpdateService::record_failure(UpdateError error) {
  log::warn(kServiceTarget, "updates: not installed ({})", update_error_code(error));
  std::lock_guard lock(mutex_);
  status_.stage = UpdateStage::Available;
  status_.progress.reset();
  status_.error = error;
  parts_.publisher(status_);
}

void UpdateService::postpone() {
  std::lock_guard lock(mutex_);
  if (status_.stage != UpdateStage::Available) return;
  status_.postponed = true;
  parts_.publisher(status_);
}

void UpdateService::update_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  std::optional<std::uint8_t> progress;
  if (total && *total > 0) {
    const std::uint64_t scaled = received > UINT64_MAX / 100 ? UINT64_MAX : received * 100;
    progress = static_cast<std::uint8_t>(std::min<std::uint64_t>(100, scaled / *total));
  }
  std::lock_guard lock(mutex_);
  if (progress == status_.progress) return;
  status_.progress = progress;
  parts_.publisher(status_);
}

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
  if (state.last && base::since(now, *state.last) < state.interval) return;
  const auto result = service.check_step();
  if (!result && result.error() == UpdateError::Busy) return;
  state.last = now;
  state.interval =
      !result && result.error() == UpdateError::Unreachable ? kUnreachableInterval : kCheckInterval;
}

void update_scheduler_loop(UpdateService& service, const base::Clock& clock,
                           const std::function<bool()>& check_updates,
                           const std::function<bool()>& stop) {
  SchedulerState state;
  while (!stop()) {
    scheduler_pass(state, clock.elapsed(), check_updates(), service);
    clock.sleep_for(kPassPeriod);
  }
}

}  // namespace quorel::desktop::updates
