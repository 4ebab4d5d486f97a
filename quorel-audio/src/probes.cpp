#include "quorel/audio/probes.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "quorel/audio/capture.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/audio/endpoints.hpp"
#include "quorel/base/channel.hpp"

namespace quorel::audio {

namespace {

// The completion handler: records the completion and wakes the waiter, nothing more.
class ActivationWaiter final : public ca::ActivationHandler {
 public:
  void activate_completed(std::shared_ptr<ca::ActivationOperation>) override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }

  bool wait(const base::Clock& clock, base::OptInstant deadline) {
    std::unique_lock lock(mutex_);
    return clock.wait_until(lock, cv_, deadline.value_or(base::Duration::max()),
                            [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// Whether one of the capture ids is the default capture endpoint for the role.
std::expected<bool, ErrorCode> cable_is_default(ca::DeviceEnumerator& e,
                                                const std::vector<std::string>& cable_ids,
                                                ca::Role role) {
  const auto id = default_endpoint_id(e, core::DeviceFlow::Capture, role);
  if (!id) return std::unexpected(id.error());
  return *id && std::find(cable_ids.begin(), cable_ids.end(), **id) != cable_ids.end();
}

// The cable's render end in the cable-end order, and whether one of its capture ends is the
// default microphone for either role.
std::expected<std::optional<core::VirtualMicInfo>, ErrorCode> find_cable(ca::DeviceEnumerator& e) {
  auto render = list_endpoints(e, core::DeviceFlow::Render);
  if (!render) return std::unexpected(render.error());
  std::erase_if(*render,
                [](const EndpointEntry& x) { return !is_vb_cable_driver(x.matching_device_id); });
  if (render->empty()) return std::optional<core::VirtualMicInfo>();
  // The first of the best: a later end wins only when it ranks strictly before.
  const auto chosen = std::min_element(render->begin(), render->end(), cable_end_before);

  auto capture = list_endpoints(e, core::DeviceFlow::Capture);
  if (!capture) return std::unexpected(capture.error());
  std::vector<std::string> cable_ids;
  for (auto& x : *capture) {
    if (is_vb_cable_driver(x.matching_device_id)) cable_ids.push_back(std::move(x.id));
  }
  // Both roles are asked even without a cable capture end: their failures fail the probe.
  const auto console = cable_is_default(e, cable_ids, ca::Role::Console);
  if (!console) return std::unexpected(console.error());
  const auto communications = cable_is_default(e, cable_ids, ca::Role::Communications);
  if (!communications) return std::unexpected(communications.error());
  return core::VirtualMicInfo{chosen->id, *console || *communications};
}

}  // namespace

std::expected<std::optional<core::VirtualMicInfo>, ErrorCode> probe_virtual_mic(
    const AudioContext& ctx) {
  return with_enumerator(*ctx.system, [](ca::DeviceEnumerator& e) { return find_cable(e); });
}

std::shared_ptr<ca::AudioClient> activate_process_loopback(const AudioContext& ctx,
                                                           std::uint32_t pid,
                                                           base::OptInstant deadline) {
  const ca::PropVariant params = ca::PropVariant::bytes(ca::process_loopback_bytes(
      {ca::kActivationTypeProcessLoopback, pid, ca::kLoopbackModeIncludeTargetProcessTree}));
  auto waiter = std::make_shared<ActivationWaiter>();
  const auto op = present(
      ctx.system->activate_audio_interface_async(ca::kProcessLoopbackDevicePath, params, waiter));
  if (!op) return nullptr;
  if (!waiter->wait(*ctx.clock, deadline)) return nullptr;
  const auto result = (*op)->get_activate_result();
  if (!result || ca::failed(result->activate)) return nullptr;
  return result->audio_client;
}

std::expected<bool, ErrorCode> probe_process_loopback(const AudioContext& ctx) {
  ComScope com(*ctx.system);
  if (!com) return std::unexpected(ErrorCode::Internal);
  const auto client = activate_process_loopback(ctx, ctx.system->current_process_id(),
                                                ctx.clock->elapsed() + kActivationTimeout);
  if (!client) return false;
  return ca::succeeded(client->initialize(ca::ShareMode::Shared,
                                          ca::kStreamFlagsLoopback | kSharedStreamFlags,
                                          reference_time(kCaptureBuffer), 0, stream_format(2),
                                          nullptr));
}

namespace {

// Hands the probe's answer to every caller waiting for it, and lets the next probe in.
void answer_probe(LoopbackProbeState& state, const std::shared_ptr<std::optional<bool>>& run,
                  bool supported) {
  {
    std::lock_guard lock(state.mutex);
    *run = supported;
    if (state.current == run) state.current.reset();
    state.in_flight.store(false);
  }
  state.answered.notify_all();
}

}  // namespace

bool query_app_capture_supported(const ContextRef& ctx) {
  LoopbackProbeState& state = *ctx->loopback;
  if (state.supported.load(std::memory_order_relaxed)) return true;

  // A caller that finds a probe running waits for that one, within its own bound.
  std::shared_ptr<std::optional<bool>> run;
  bool starts = false;
  {
    std::lock_guard lock(state.mutex);
    if (!state.current) {
      state.current = std::make_shared<std::optional<bool>>();
      state.in_flight.store(true);
      starts = true;
    }
    run = state.current;
  }

  // The probe thread owns all it uses (its own context reference, its answer) and lets the next
  // probe in only when it ends, so a hung probe costs one thread at most.
  std::optional<base::JoinHandle> thread;
  if (starts) {
    auto spawned = base::spawn(std::string(kQueryThreadName), 0, [ctx, run] {
      bool supported = false;
      struct Done {
        LoopbackProbeState& s;
        const std::shared_ptr<std::optional<bool>>& run;
        const bool& supported;
        ~Done() { answer_probe(s, run, supported); }
      } done{*ctx->loopback, run, supported};
      const auto answer = probe_process_loopback(*ctx);
      supported = answer && *answer;
      if (supported) ctx->loopback->supported.store(true);
    });
    if (!spawned) {
      answer_probe(state, run, false);
      return false;
    }
    thread = std::move(*spawned);
  }

  const base::Clock& clock = *ctx->clock;
  std::optional<bool> answer;
  {
    std::unique_lock lock(state.mutex);
    if (clock.wait_until(lock, state.answered, clock.elapsed() + kActivationTimeout,
                         [&] { return run->has_value(); })) {
      answer = *run;
    }
  }
  if (thread) {
    if (answer) {
      (void)thread->join();
    } else {
      thread->detach();
    }
  }
  return answer.value_or(false);
}

core::AudioResult<std::optional<core::VirtualMicInfo>> WinVirtualMicProbe::probe() {
  return run_on_query_thread([&] { return probe_virtual_mic(*ctx_); });
}

}  // namespace quorel::audio
