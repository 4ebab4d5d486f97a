#pragma once
// The applications that play sound: one record per executable, built from the audio sessions of
// every active playback endpoint, the program's own processes left out, browsers marked, those
// playing now first. Also the session walk the watchers and the volume service share.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorel/audio/context.hpp"
#include "quorel/core/error_code.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/platform/coreaudio/interfaces.hpp"

namespace quorel::audio {

namespace ca = platform::coreaudio;
using core::ErrorCode;

// One application: the AppEntry fields and the processes of its sessions, each list in the order
// the sessions were met, each id once.
struct AppGroup {
  std::string id;  // the normalised executable path
  std::string display_name;
  bool is_browser = false;
  std::vector<std::uint32_t> session_process_ids;
  std::vector<std::uint32_t> active_process_ids;
  bool named_by_session = false;  // only while the list is built

  core::AppEntry entry() const { return {id, display_name, is_browser}; }
};

// The sorted application list. On a thread that has joined the apartment.
std::expected<std::vector<AppGroup>, ErrorCode> list_apps(const AudioContext& ctx);

// The body of AppAudio::list_apps, on a thread that has not joined the apartment yet.
std::expected<std::vector<core::AppEntry>, ErrorCode> list_app_entries(const AudioContext& ctx);

// The identities of the browsers registered with the system, read afresh at every call.
std::set<std::string> installed_browsers(platform::registry::Registry& registry);

using SessionVisitor = std::function<void(std::shared_ptr<ca::AudioSessionControl>)>;

// Calls `visit` with each session of the endpoint, in order, through a session manager of its own;
// nothing when the endpoint's session calls fail, a session whose lookup fails is skipped.
void for_each_session(ca::Device& endpoint, const SessionVisitor& visit);
// The same for each endpoint of `endpoints`, in order; an endpoint that cannot be had is skipped.
void for_each_session(ca::DeviceCollection& endpoints, const SessionVisitor& visit);

// A text the platform handed back, when it is valid UTF-16.
std::optional<std::u16string> valid_text(ca::Result<std::u16string> text);

}  // namespace quorel::audio
