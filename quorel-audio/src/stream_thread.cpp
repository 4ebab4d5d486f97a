#include "quorel/audio/stream_thread.hpp"

#include "quorel/audio/com.hpp"
#include "quorel/audio/detached.hpp"
#include "quorel/audio/priority.hpp"
#include "quorel/audio/restart.hpp"
#include "quorel/base/channel.hpp"

namespace quorel::audio {

StreamThread::~StreamThread() {
  if (stop_) stop_->store(true, std::memory_order_release);
  (void)thread_.join();
}

bool sleep_unless_stopped(const StreamEnv& env, base::Instant until) {
  for (;;) {
    if (env.stopping()) return false;
    const base::Instant now = env.now();
    if (now >= until) return true;
    env.ctx->clock->sleep_for(std::min(since(until, now), kStopPoll));
  }
}

namespace {

// After a failure: the back-off of the series, or the end of the thread (false) when the series
// gives up or the stop flag is seen.
bool restart_after(StreamEnv& env, StreamKind& kind, RestartSeries& series, ErrorCode e) {
  const base::Instant now = env.now();
  const auto delay = series.on_failure(now);
  if (!delay) {
    env.shared->set_status(failed_state(e));
    kind.gave_up();
    return false;
  }
  env.shared->set_status(kStateRecovering);
  return sleep_unless_stopped(env, now + *delay);
}

void run_frame(StreamEnv& env, StreamKind& kind, base::Sender<std::uint8_t>& start) {
  RestartSeries series;
  bool reported = false;
  for (;;) {
    if (env.stopping()) return;
    if (auto opened = kind.open(); !opened) {
      if (!reported) {
        start.try_send(core::to_byte(opened.error()));
        return;
      }
      if (const auto again = kind.look_again_after(opened.error())) {
        // Absence is no failure: whatever comes back starts a fresh series, as after an end.
        env.shared->set_status(kStateRecovering);
        series.reset();
        if (!sleep_unless_stopped(env, env.now() + *again)) return;
        continue;
      }
      if (!restart_after(env, kind, series, opened.error())) return;
      continue;
    }
    if (!reported) {
      start.try_send(std::uint8_t{kStartedByte});
      start = {};
      reported = true;
    }
    const base::Instant run_start = env.now();
    switch (kind.run()) {
      case RunEnd::Stopped:
        return;
      case RunEnd::ProcessEnded:
        env.shared->set_status(kStateRecovering);
        series.reset();
        continue;
      case RunEnd::Failed:
        break;
    }
    if (since(env.now(), run_start) >= kHealthyRun) series.reset();
    if (!restart_after(env, kind, series, ErrorCode::DeviceLost)) return;
  }
}

void thread_body(StreamEnv env, base::Sender<std::uint8_t> start,
                 std::shared_ptr<std::atomic<bool>> finished, MakeStreamKind make_kind) {
  {
    ProAudioRegistration registration = register_pro_audio(env.ctx->priority);
    {
      ComScope com(*env.ctx->system);
      if (!com) {
        start.try_send(core::to_byte(ErrorCode::Internal));
      } else {
        std::unique_ptr<StreamKind> kind = make_kind(env);
        make_kind = nullptr;  // the kind holds the only ring end now
        run_frame(env, *kind, start);
      }
      // The kind (and the ring end it holds) is gone before COM is left.
    }
    env.shared.reset();
    env.id.clear();
    registration.release();
  }
  finished->store(true, std::memory_order_release);
}

}  // namespace

std::expected<StartedStream, ErrorCode> start_stream(ContextRef ctx, std::string key,
                                                     std::string id, std::string thread_name,
                                                     MakeStreamKind make_kind) {
  auto shared = std::make_shared<StreamShared>();
  if (!ctx->detached->wait_for_detached(key)) return std::unexpected(ErrorCode::DeviceUnavailable);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto [start_tx, start_rx] = base::bounded_channel<std::uint8_t>(1);

  StreamEnv env{ctx, std::move(id), shared, stop};
  auto spawned = base::spawn(std::move(thread_name), base::kStack2MiB,
                             [env = std::move(env), tx = std::move(start_tx), finished,
                              make_kind = std::move(make_kind)]() mutable {
                               thread_body(std::move(env), std::move(tx), std::move(finished),
                                           std::move(make_kind));
                             });
  if (!spawned) return std::unexpected(ErrorCode::Internal);

  const base::Clock& clock = *ctx->clock;
  auto report = start_rx.recv_until(clock, clock.elapsed() + kStartReportTimeout);
  if (report) {
    if (*report == kStartedByte) {
      return StartedStream{std::move(shared), StreamThread(std::move(stop), std::move(*spawned))};
    }
    (void)spawned->join();
    return std::unexpected(core::error_code_from_byte(*report).value_or(ErrorCode::Internal));
  }
  if (report.error() == base::RecvError::Timeout) {
    stop->store(true, std::memory_order_release);
    ctx->detached->register_detached(key, finished);
    spawned->detach();
    return std::unexpected(ErrorCode::DeviceUnavailable);
  }
  (void)spawned->join();  // ended without a report: it panicked
  return std::unexpected(ErrorCode::Internal);
}

}  // namespace quorel::audio
