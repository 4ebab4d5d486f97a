#pragma once
// Capture of one application's sound: the thread "quorel-app-capture" finds the application's
// topmost process by its identity, records that process and its children through a
// process-loopback client at 48 kHz stereo float, and pushes the mean of left and right into the
// stream's ring. It follows the application: when the process ends it looks for it again at once,
// and while the application is absent it looks again every 500 ms, for ever.

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include "quorel/audio/context.hpp"
#include "quorel/core/services/audio.hpp"
#include "quorel/platform/process.hpp"

namespace quorel::audio {

using core::ErrorCode;

inline constexpr std::string_view kAppCaptureThreadName = "quorel-app-capture";
// How often a run looks whether its process has ended.
inline constexpr base::Duration kProcessCheckInterval = base::Duration::from_millis(250);
// How long an application that is not there waits for the next look, once the stream runs.
inline constexpr base::Duration kAppLookAgain = base::Duration::from_millis(500);
// The walk up to the application's topmost process holds at most this many processes.
inline constexpr std::size_t kParentWalkLimit = 65;

struct AppProcess {
  std::unique_ptr<platform::process::ProcessHandle> handle;
  platform::process::ProcessId pid = 0;
};

// The application's topmost running process: its first session's process, walked up through the
// parents that run the same executable. app_not_found when the application has no session or the
// process cannot be opened, runs something else or has ended. On a thread that has joined the
// apartment.
std::expected<AppProcess, ErrorCode> resolve_app_process(const AudioContext& ctx,
                                                         std::string_view app_id);

// app_capture_unsupported at once when per-process loopback does not work here.
std::expected<std::unique_ptr<core::CaptureStream>, ErrorCode> start_app_capture_stream(
    ContextRef ctx, std::string_view app_id);

}  // namespace quorel::audio
