#pragma once
// What the machine offers before anything is opened: where the virtual cable is, and whether
// per-process loopback capture works at all.

#include <expected>
#include <memory>
#include <optional>

#include "quorel/audio/context.hpp"
#include "quorel/core/services/audio.hpp"

namespace quorel::audio {

namespace ca = platform::coreaudio;
using core::ErrorCode;

// The longest a process-loopback activation is waited for, and the longest a caller waits for the
// loopback probe's thread: a completion that never comes must not hold up the engine's refresh.
inline constexpr base::Duration kActivationTimeout = base::Duration::from_secs(2);

// The cable probe's body, on a thread that has not joined the apartment yet.
std::expected<std::optional<core::VirtualMicInfo>, ErrorCode> probe_virtual_mic(
    const AudioContext& ctx);

// Activates a process-loopback audio client for `pid` (with its process tree) and waits for the
// completion until `deadline`. Null when the activation fails, delivers no audio client or does
// not complete in time. A late completion touches only what the handler owns.
std::shared_ptr<ca::AudioClient> activate_process_loopback(const AudioContext& ctx,
                                                           std::uint32_t pid,
                                                           base::OptInstant deadline);

// The loopback probe's body: true when a loopback client of the program's own process can be
// initialised; internal when the apartment cannot be joined.
std::expected<bool, ErrorCode> probe_process_loopback(const AudioContext& ctx);

// True when per-process loopback capture works. Once a probe succeeded, answers at once for good.
// Otherwise probes on a query thread, waiting at most 2 s for it; a probe still running after that
// is let go and answers false, and while it runs every call answers false at once.
bool query_app_capture_supported(const ContextRef& ctx);

class WinVirtualMicProbe final : public core::VirtualMicProbe {
 public:
  explicit WinVirtualMicProbe(ContextRef ctx) : ctx_(std::move(ctx)) {}
  core::AudioResult<std::optional<core::VirtualMicInfo>> probe() override;

 private:
  ContextRef ctx_;
};

}  // namespace quorel::audio
