#include "quorel/audio/priority.hpp"

#include "quorel/base/log.hpp"
#include "quorel/platform/coreaudio/hresult.hpp"

namespace quorel::audio {

namespace {
constexpr std::string_view kTarget = "quorel_audio_win::priority";

std::string error_text(std::uint32_t system_error) {
  namespace ca = platform::coreaudio;
  return ca::hresult_text(ca::hresult_from_win32(system_error));
}
}  // namespace

ProAudioRegistration& ProAudioRegistration::operator=(ProAudioRegistration&& o) noexcept {
  if (this != &o) {
    release();
    priority_ = std::move(o.priority_);
    handle_ = o.handle_;
  }
  return *this;
}

void ProAudioRegistration::release() {
  if (!priority_) return;
  (void)priority_->revert_mm_thread_characteristics(handle_);  // a failed revert changes nothing
  priority_.reset();
}

ProAudioRegistration register_pro_audio(std::shared_ptr<platform::ProcessPriority> priority) {
  const platform::TaskRegistration r = priority->set_mm_thread_characteristics(u"Pro Audio");
  if (r.handle != 0 && r.handle != platform::kInvalidTaskHandle) {
    return ProAudioRegistration(std::move(priority), r.handle);
  }
  base::log::warn(kTarget, "audio: thread priority refused ({})", error_text(r.last_error));
  return {};
}

void raise_process_priority(platform::ProcessPriority& priority) {
  const std::uint32_t cls = priority.get_priority_class();
  if (cls == platform::kIdlePriorityClass || cls == platform::kBelowNormalPriorityClass) {
    if (const auto refused = priority.set_priority_class(platform::kNormalPriorityClass)) {
      base::log::warn(kTarget, "process priority refused ({})", error_text(*refused));
    } else {
      base::log::info(kTarget, "process priority raised to normal");
    }
  }
  const platform::PowerThrottlingState state{
      platform::kPowerThrottlingCurrentVersion,
      platform::kPowerThrottlingExecutionSpeed | platform::kPowerThrottlingIgnoreTimerResolution,
      0};
  if (const auto refused = priority.set_power_throttling(state)) {
    base::log::debug(kTarget, "power throttling unchanged ({})", error_text(*refused));
  }
}

}  // namespace quorel::audio
