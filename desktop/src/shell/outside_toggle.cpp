#include "quorel/desktop/shell/outside_toggle.hpp"

namespace quorel::desktop {

bool start_needs_main_window(const core::EngineSnapshot& snapshot) {
  const core::Settings& s = snapshot.settings;
  if (!s.onboarding_done || !snapshot.api_key_present || !s.languages) return true;
  const bool capture = snapshot.devices.app_capture_supported;
  switch (snapshot.mode) {
    case core::EngineMode::Call:
    case core::EngineMode::TryVoice:
      return s.call_scope == core::CallScope::Other && (!s.call_app || !capture);
    case core::EngineMode::Listen:
      return !s.listen_app || !capture;
    case core::EngineMode::Speak:
      return false;
  }
  return false;
}

}  // namespace quorel::desktop
