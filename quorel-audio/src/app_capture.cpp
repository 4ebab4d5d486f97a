/*
 * Records the sound of one application through a process loopback client. start_app_capture_stream
 * makes the sample ring and starts a stream thread; there open() finds the application's process
 * and prepares the client, and run() moves packets into the ring until the stop flag, a failure or
 * the end of that process. What open() stores run() lets go again, so a run needs a successful
 * open() before it. The process comes from resolve_app_process, which climbs from a session's
 * process to the highest ancestor still running the same executable.
 */
#include "quorel/audio/app_capture.hpp"

#include <algorithm>
#include <vector>

#include "quorel/audio/apps.hpp"
#include "quorel/audio/capture.hpp"
#include "quorel/audio/com.hpp"
#include "quorel/audio/identity.hpp"
#include "quorel/audio/probes.hpp"
#include "quorel/audio/processes.hpp"
#include "quorel/audio/stream_handle.hpp"

namespace quorel::audio {

namespace {

constexpr std::uint16_t kAppChannels = 2;
// One second of the capture format.
constexpr PacketReader::Sizes kAppBuffers{kSampleRate * kAppChannels * sizeof(float),
                                          kSampleRate * kAppChannels, kSampleRate};

// A process whose image path is unknown counts as not running the application. Just the path is
// normalized here, so app_id must already be in normalized form.
bool runs(const std::optional<std::u16string>& image_path, std::string_view app_id) {
  return image_path && normalize_identity(*image_path) == app_id;
}

// The kind-specific part of "quorel-app-capture".
class AppCaptureKind final : public StreamKind {
 public:
  AppCaptureKind(StreamEnv& env, core::SampleRing::Producer ring)
      : env_(env), ring_(std::move(ring)) {}

  // Builds everything in locals and fills the members after the last step that can fail, so an
  // early return leaves no half-open stream behind.
  std::expected<void, ErrorCode> open() override {
    auto process = resolve_app_process(*env_.ctx, env_.id);
    if (!process) return std::unexpected(process.error());
    const AudioContext& ctx = *env_.ctx;
    // Whatever goes wrong in the activation is reported as AppCaptureUnsupported; its own error
    // code is not passed on.
    auto client =
        activate_process_loopback(ctx, process->pid, env_.now() + kActivationTimeout);
    if (!client) return std::unexpected(ErrorCode::AppCaptureUnsupported);
    if (const ca::HResult hr =
            client->initialize(ca::ShareMode::Shared, kSharedStreamFlags,
                               reference_time(kCaptureBuffer), 0, stream_format(kAppChannels),
                               nullptr);
        ca::failed(hr)) {
      return std::unexpected(error_code_from_hresult(hr));
    }
    auto event = present(ctx.system->create_event());
    if (!event) return std::unexpected(error_code_from_hresult(event.error()));
    if (const ca::HResult hr = client->set_event_handle(*event); ca::failed(hr)) {
      return std::unexpected(error_code_from_hresult(hr));
    }
    auto capture = present(client->get_capture_client());
    if (!capture) return std::unexpected(error_code_from_hresult(capture.error()));
    reader_.prepare(std::move(*capture), kAppChannels, kAppBuffers);
    // The handle is kept because move_audio() asks it whether the process has ended.
    process_ = std::move(process->handle);
    client_ = std::move(client);
    event_ = std::move(*event);
    return {};
  }

  // The client is stopped while the reader still holds its capture client, and the listener is
  // told last, after a Stopped run too, when the run's objects are gone.
  RunEnd run() override {
    const RunEnd end = move_audio();
    (void)client_->stop();  // a failing stop changes nothing
    reader_.release();
    client_.reset();
    event_.reset();
    process_.reset();
    env_.shared->data_listener.try_notify();
    return end;
  }

  // AppNotFound comes from resolve_app_process when the application has no usable session or
  // process. Waiting outside the restart series lets the capture resume however long the
  // application stays closed; other codes count as failures of the series.
  std::optional<base::Duration> look_again_after(ErrorCode e) override {
    if (e == ErrorCode::AppNotFound) return kAppLookAgain;
    return std::nullopt;
  }

  void gave_up() override { env_.shared->data_listener.try_notify(); }

 private:
  // The first process check comes one interval after the start, later ones at least an interval
  // apart. An ended process is told apart from a failure so that the stream reopens at once.
  RunEnd move_audio() {
    if (ca::failed(client_->start())) return RunEnd::Failed;
    base::Instant last_data = env_.now();
    base::Instant last_check = last_data;
    while (!env_.stopping()) {
      if (since(env_.now(), last_check) >= kProcessCheckInterval) {
        last_check = env_.now();
        if (process_ended(*process_)) return RunEnd::ProcessEnded;
      }
      // Packets are read after every wait, event or not.
      (void)event_->wait(kEventWait);
      if (!reader_.deliver_wake(ring_, env_, last_data, true)) return RunEnd::Failed;
    }
    return RunEnd::Stopped;
  }

  StreamEnv& env_;
  core::SampleRing::Producer ring_;
  std::unique_ptr<pr::ProcessHandle> process_;
  std::shared_ptr<ca::AudioClient> client_;
  std::shared_ptr<ca::AudioEvent> event_;
  PacketReader reader_;
};

}  // namespace

// Example: a session belongs to process 300, whose parent 200 and grandparent 100 run the same
// executable, while 100 was started by 50, which runs another. The walk goes 300, 200, 100, stops
// at 50 and returns 100.
std::expected<AppProcess, ErrorCode> resolve_app_process(const AudioContext& ctx,
                                                         std::string_view app_id) {
  const auto apps = list_apps(ctx);
  if (!apps) return std::unexpected(apps.error());
  const auto app = std::find_if(apps->begin(), apps->end(),
                                [&](const AppGroup& g) { return g.id == app_id; });
  if (app == apps->end()) return std::unexpected(ErrorCode::AppNotFound);
  // The candidates are the active sessions' processes, then the others; the walk starts at the
  // first of them.
  const auto& first = app->active_process_ids.empty() ? app->session_process_ids
                                                      : app->active_process_ids;
  if (first.empty()) return std::unexpected(ErrorCode::AppNotFound);

  pr::ProcessTable& processes = *ctx.processes;
  // Without a parent map the walk is skipped and the session's own process is taken.
  const ParentMap parents = process_parent_map(processes).value_or(ParentMap{});
  ProcessId pid = first.front();
  std::vector<ProcessId> walk{pid};
  while (!parents.empty() && walk.size() < kParentWalkLimit) {
    const auto it = parents.find(pid);
    if (it == parents.end()) break;
    const ProcessId parent = it->second;
    // Parent ids can form a ring, such as 8 to 12 and back to 8, so an id already visited ends the
    // walk.
    if (parent == 0 || std::find(walk.begin(), walk.end(), parent) != walk.end()) break;
    // A parent that has ended may still read as the same executable: it is no longer the top.
    const auto live_parent = open_live_process(processes, parent);
    if (!live_parent || !runs(live_parent->image_path, app_id)) break;
    pid = parent;
    walk.push_back(pid);
  }
  if (pid == 0) return std::unexpected(ErrorCode::AppNotFound);

  // The starting process has not been checked yet, and a parent checked during the walk may have
  // ended since. The handle returned is the one this last check was made on.
  auto live = open_live_process(processes, pid);
  if (!live || !runs(live->image_path, app_id)) return std::unexpected(ErrorCode::AppNotFound);
  return AppProcess{std::move(live->handle), pid};
}

std::expected<std::unique_ptr<core::CaptureStream>, ErrorCode> start_app_capture_stream(
    ContextRef ctx, std::string_view app_id) {
  // Asked first, so that without support neither a ring nor a thread is made.
  if (!query_app_capture_supported(ctx)) {
    return std::unexpected(ErrorCode::AppCaptureUnsupported);
  }
  auto [producer, consumer] = core::SampleRing::create(core::kStreamRingSamples);
  return start_ring_stream<AppCaptureKind, CaptureHandle>(std::move(ctx), "app-capture:", app_id,
                                                          kAppCaptureThreadName,
                                                          std::move(producer), std::move(consumer));
}

}  // namespace quorel::audio
